// What the process writes on its error stream (file descriptor 2) while a piece of work
// runs, for tests of what reaches the user's terminal. The test's thread only.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace test {

inline std::string errorStreamDuring(const std::function<void()>& work) {
    std::fflush(stderr);
    FILE* caught = std::tmpfile();
    if (!caught)
        return "(no temporary file to catch the error stream)";
    const int saved = ::dup(2);
    ::dup2(::fileno(caught), 2);
    work();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    std::rewind(caught);
    for (int c; (c = std::fgetc(caught)) != EOF;)
        text += char(c);
    std::fclose(caught);
    return text;
}

} // namespace test
