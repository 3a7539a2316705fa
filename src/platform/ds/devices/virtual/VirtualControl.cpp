// Plugging the virtual devices in and out from outside the process (see VirtualDevices.h):
// one thread reads the command file line by line, changes the script's presence and
// announces the change the way the udev monitor does for a real device.
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/win/DeviceNotify.h"
#include "platform/win/Messages.h"
#include "platform/win/Notices.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace ds::virt {

namespace {

std::atomic<bool>* presenceOf(const std::string& device) {
    if (device == "dv")
        return &DVScript().present;
    if (device == "video")
        return &VideoScript().present;
    if (device == "sound")
        return &SoundScript().present;
    if (device == "mpeg")
        return &MpegScript().present;
    return nullptr;
}

// Runs one line; false when it is no command.
bool execute(const std::string& line) {
    const size_t space = line.find(' ');
    if (space == std::string::npos)
        return false;
    const std::string verb = line.substr(0, space);
    std::atomic<bool>* present = presenceOf(line.substr(space + 1));
    if (!present || (verb != "plug" && verb != "unplug"))
        return false;
    present->store(verb == "plug");
    // Before the main window exists there is nobody to tell: the first listing sees it.
    win::PostMessage(win::MainWindowHandle(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    return true;
}

// The reader's thread, from the registration to the end of the program.
class Control {
public:
    Control(int fd, int wake) : fd_(fd), wake_(wake), thread_([this] { run(); }) {}
    ~Control() {
        // An eventfd's counter takes a 1 at any time: the write cannot fail here.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(wake_);
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

private:
    void run() {
        std::string line;
        char buf[256];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || fds[1].revents)
                return;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return; // a regular file read to its end
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (c != '\n') {
                    // A line longer than any command is no command; its end is still awaited.
                    // Control characters are not echoed to the error stream.
                    if (line.size() < 64)
                        line += (c >= 0 && c < 0x20) || c == 0x7f ? '?' : c;
                    continue;
                }
                if (!line.empty() && !execute(line))
                    std::fprintf(stderr, "périphériques virtuels : commande inconnue \"%s\"\n",
                                 line.c_str());
                line.clear();
            }
        }
    }

    int fd_;
    int wake_;
    std::thread thread_;
};

} // namespace

void StartVirtualControl() {
    static bool started = false;
    if (started)
        return;
    started = true;
    const char* path = std::getenv(VirtualControlVariable);
    if (!path || !*path || !VirtualDevicesWanted())
        return;
    // Read and write: a FIFO opened so never blocks the opening and never reads an end of
    // file when a writer goes.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const int wake = fd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        if (fd >= 0)
            ::close(fd);
        win::NotifyUser("Le fichier de commande des périphériques virtuels " + std::string(path) +
                        " ne peut pas être ouvert.");
        return;
    }
    // The scripts and the message queue are made first, so that they outlive the thread.
    DVScript(), VideoScript(), SoundScript(), MpegScript();
    win::MainWindowHandle();
    static Control control(fd, wake);
}

} // namespace ds::virt
