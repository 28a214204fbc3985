// libx265 3.5 loses its frame filters' buffers on every encoder close (a few tens of kilobytes
// per encoder, inside x265::FrameFilter::init); not ours to fix, so the leak checker is told.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
