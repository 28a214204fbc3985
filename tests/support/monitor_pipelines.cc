/*
 * Sets up fake displays that report one fixed monitor, builds a pipeline factory on them, and
 * returns a closure that makes a pipeline from the wiring of each call.
 */
#include "support/monitor_pipelines.h"

#include "base/serial_queue.h"
#include "stream/capture_source.h"
#include "stream/frame_encoder.h"
#include "stream/stream_pipeline_factory.h"
#include "support/fake_pipeline_displays.h"

namespace tessaranth::test {

std::function<std::unique_ptr<StreamPipelinePort>(StreamPipelineWiring)> monitorPipelines(
    const std::string& display, const Monitor& monitor) {
  auto displays = std::make_shared<FakePipelineDisplays>(SerialQueue::make("tessaranth.displays"));
  const Size size{double(monitor.width), double(monitor.height)};
  displays->current =
      TargetDisplay{monitor.id, size, size, Point{double(monitor.x), double(monitor.y)}};
  StreamPipelineFactory factory({displays, screenCaptures(display), videoEncoders(), nullptr,
                                 StreamPipelineFactory::cursorsOf(display)});
  // The closure keeps its own copy of the factory, so it stays usable after this function returns,
  // and its calls share that factory's setup.
  return [factory](StreamPipelineWiring wiring) { return factory.make(std::move(wiring)); };
}

}  // namespace tessaranth::test
