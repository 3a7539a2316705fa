// Messages for the user from layers that own no window (the settings store reset from a
// damaged file, a save that failed). They wait here, in French and in order, until the
// main window takes them on the user-interface thread and shows each once.
#pragma once

#include <string>
#include <vector>

namespace win {

// Any thread. Queues text for the user; a text equal to one still waiting is not queued
// again, so a fault that repeats is said once.
void NotifyUser(std::string text);

// User-interface thread. The texts queued since the last call, oldest first.
std::vector<std::string> TakeUserNotices();

} // namespace win
