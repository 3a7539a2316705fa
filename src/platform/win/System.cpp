// Version record, disk space, sound and screen saver on Linux.
#include "platform/win/System.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include <alsa/asoundlib.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <thread>

namespace win {

// Answers a few Windows-style system calls on Linux: version and distribution name, disk space,
// two generated beeps and the screen saver switch. The calls are independent except for sound,
// where PlaySoundResource takes a string from SoundResource and queues its address for a single
// Player thread, started on first use, which writes it to ALSA. The screen saver is held off
// through a D-Bus request whose cookie is kept, under a lock, for the call that lets it run again.
bool GetVersionEx(OSVERSIONINFO& info) {
    struct utsname u;
    if (::uname(&u) != 0)
        return false;
    info.dwPlatformId = VER_PLATFORM_LINUX;
    unsigned major = 0, minor = 0, patch = 0;
    // Parsing stops at the first mismatch and the numbers not reached stay 0: "6.8.0-45-generic"
    // gives 6, 8 and 0.
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.dwBuildNumber = patch;
    std::string pretty;
    // The second file is read only when the first gives no name.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                pretty = line.substr(12);
                if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\''))
                    pretty = pretty.substr(1, pretty.size() - 2);
                break;
            }
        if (!pretty.empty())
            break;
    }
    info.szCSDVersion = (pretty.empty() ? std::string("Linux") : pretty) + ", noyau " + u.release;
    return true;
}

bool GetDiskFreeSpaceEx(const std::string& path, uint64_t* freeToCaller, uint64_t* total,
                        uint64_t* totalFree) {
    std::string p = path.empty() ? std::string(".") : path;
    struct statvfs st;
    // A folder not made yet is asked about through the nearest one that exists.
    while (::statvfs(p.c_str(), &st) != 0) {
        // Starting two characters from the end skips a trailing slash: "/a/b/" becomes "/a", then
        // "/". A relative name with no slash left gives up.
        size_t slash = p.find_last_of('/', p.size() > 1 ? p.size() - 2 : 0);
        if (slash == std::string::npos || p == "/")
            return false;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    // Each result pointer may be null. f_bavail leaves out the blocks reserved for the superuser,
    // which f_bfree includes; widening before the product avoids overflow where the fields are 32
    // bits.
    if (freeToCaller)
        *freeToCaller = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    if (total)
        *total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    if (totalFree)
        *totalFree = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
    return true;
}

namespace {

constexpr unsigned SoundRate = 11025;

// A short tone with a soft start and end, as 8-bit unsigned samples.
std::string tone(double hz, size_t samples) {
    // In unsigned 8-bit sound 0x80 is the middle level, that is, silence.
    std::string s(samples, '\x80');
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < samples; ++i) {
        // Rises from 0 to 1 over the first 60 samples, about 5 ms, and falls likewise at the end,
        // which avoids clicks.
        double edge = std::min(1.0, std::min(i, samples - 1 - i) / 60.0);
        double v = std::sin(2 * pi * hz * static_cast<double>(i) / SoundRate) * 0.6 * edge;
        // v stays within 0.6 either way, so samples run from about 51 to 204 and fit in a byte.
        s[i] = static_cast<char>(static_cast<int>(128 + 127 * v));
    }
    return s;
}

// One thread plays the sounds one after the other, so callers never wait on ALSA.
class Player {
public:
    Player() : thread_([this] { run(); }) {}
    // A sound being played is finished before join returns; those still queued are dropped, as
    // run() tests stop_ first.
    ~Player() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // Only the pointer is queued, so the string must live until it has been played. With four
    // waiting, a further sound is dropped silently.
    void play(const std::string* sound) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (queue_.size() < 4) // a burst of beeps is not worth a backlog
                queue_.push_back(sound);
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> g(lock_);
        while (true) {
            // The condition is tested under the lock, so a wake-up sent before the wait is not
            // lost and a spurious one does no harm.
            wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            const std::string* s = queue_.front();
            queue_.pop_front();
            // Released during playback so that play() can queue without waiting for the sound to
            // end.
            g.unlock();
            output(*s);
            g.lock();
        }
    }

    static void quiet(const char*, int, const char*, int, const char*, ...) {}

    static void output(const std::string& s) {
        // ALSA's own complaints (no card, no configuration) are not the user's concern.
        snd_lib_error_set_handler(quiet);
        snd_pcm_t* pcm = nullptr;
        // Opened non-blocking so that a busy device fails at once; the next call restores blocking
        // mode, in which the write waits until the samples are taken.
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return; // no sound device: silence
        snd_pcm_nonblock(pcm, 0);
        // One channel, resampling allowed, and a latency of 200000 microseconds, or 0.2 s.
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SoundRate,
                               1, 200000) == 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, s.data(), s.size());
            if (n < 0)
                snd_pcm_recover(pcm, static_cast<int>(n), 1);
            // Waits until the samples have been heard; closing straight away would cut them off.
            snd_pcm_drain(pcm);
        }
        snd_pcm_close(pcm);
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<const std::string*> queue_;
    bool stop_ = false;
    // Declared last so that the lock, queue and flag exist before the thread starts using them.
    std::thread thread_;
};

} // namespace

const std::string& SoundResource(const std::string& name) {
    // 649 samples at 11025 per second last about 59 ms.
    static const std::string beep0 = tone(1760, 649);
    static const std::string beep1 = tone(880, 635);
    static const std::string none;
    if (name == "beep0")
        return beep0;
    if (name == "beep1")
        return beep1;
    return none;
}

bool PlaySoundResource(const std::string& name) {
    const std::string& s = SoundResource(name);
    if (s.empty())
        return false;
    // Created after the strings in SoundResource, so it is destroyed before them at exit and its
    // thread never reads a string already gone.
    static Player player;
    player.play(&s);
    return true;
}

namespace {

std::mutex saverLock;
// Meaningful only while inhibited is true; both are guarded by saverLock.
uint32_t inhibitCookie = 0;
bool inhibited = false;

} // namespace

bool SystemParametersInfo(uint32_t action, uint32_t uiParam, void* pvParam, uint32_t) {
    std::lock_guard<std::mutex> g(saverLock);
    // Reports whether this process holds the saver off, not what the desktop itself is set to.
    if (action == SPI_GETSCREENSAVEACTIVE) {
        if (!pvParam)
            return false;
        *static_cast<bool*>(pvParam) = !inhibited;
        return true;
    }
    if (action != SPI_SETSCREENSAVEACTIVE)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", bus);
    // Zero turns the saver off. A repeated request does nothing, so there is never more than one
    // cookie to give back.
    if (uiParam == 0 && !inhibited) {
        QDBusReply<uint32_t> reply =
            saver.call("Inhibit", QStringLiteral("Strovia"), QStringLiteral("Capture vidéo"));
        // On failure the state is unchanged, so a later call can try again.
        if (!reply.isValid())
            return false;
        inhibitCookie = reply.value();
        inhibited = true;
    } else if (uiParam != 0 && inhibited) {
        saver.call("UnInhibit", inhibitCookie);
        inhibited = false;
    }
    return true;
}

} // namespace win
