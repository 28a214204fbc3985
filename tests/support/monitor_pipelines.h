#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/monitor.h"
#include "session/stream_pipeline_port.h"

namespace tessaranth::test {

// Stream pipelines for a host in a test or benchmark that capture one monitor of X display
// `display` as the display controller would pick it (its place on the screen as the target's
// origin), with the real encoders and that display's pointer.
std::function<std::unique_ptr<StreamPipelinePort>(StreamPipelineWiring)> monitorPipelines(
    const std::string& display, const Monitor& monitor);

}  // namespace tessaranth::test
