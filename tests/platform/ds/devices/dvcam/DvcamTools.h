// Running the outside peers (ffmpeg, ffprobe) from the camcorder tests, without a shell.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dvcamtest {

// Runs argv[0] with its arguments; its standard output (empty when it could not start).
inline std::string capture(std::vector<std::string> argv) {
    std::string path = std::filesystem::temp_directory_path() / "strovia-dvcam-probe-XXXXXX";
    const int fd = mkstemp(path.data());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    std::string out;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int status;
        waitpid(pid, &status, 0);
        std::ifstream in(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), {});
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fd);
    std::filesystem::remove(path);
    return out;
}

} // namespace dvcamtest
