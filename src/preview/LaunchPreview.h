#pragma once

#include "app/AppPorts.h"
#include "core/Url.h"

#include <functional>
#include <optional>

// "--preview" in the running application: the settings window (`openSettings`),
// or with `wrap` the end-of-day window with sample content linking to `board`;
// then a sample break nudge. Run once the launch has finished. Main thread.
namespace LaunchPreview {

void show(bool wrap, const std::function<void()>& openSettings, const std::optional<Url>& board, Ports::Nudges& nudges);

} // namespace LaunchPreview
