#pragma once

#include <QString>
#include <functional>

// A test draws a step out, as a busy machine does: it waits while the file the
// environment variable `variable` names exists (two minutes at most). `held`
// is told of that file before the wait; without one, nothing waits.
void holdForTests(const char* variable, const std::function<void(const QString& file)>& held);
