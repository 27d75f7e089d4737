/*
 * Blocks the caller while the file named by an environment variable exists, telling `held` of it
 * before the wait.
 */
#include "platform/TestHold.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

void holdForTests(const char* variable, const std::function<void(const QString& file)>& held)
{
    const QString hold = qEnvironmentVariable(variable);
    if (hold.isEmpty() || !QFileInfo::exists(hold))
        return;
    held(hold);
    // Polls every 100 ms; 1200 polls cap the wait at 120 s.
    for (int i = 0; i < 1200 && QFileInfo::exists(hold); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
