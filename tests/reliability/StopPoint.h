#pragma once

// For the child processes the crash and desk tests kill: one named point of the child's work where it
// tells its parent where it is and waits. Arriving there, the child writes "at NAME" on a line of its
// own to stdout and reads one line from stdin: "go" lets it go on to the next arrival; the parent may
// instead kill it while it waits, so the kill falls exactly at that point. Should stdin close, the
// child ends there without going on.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace chouhao::test {

class StopPoint
{
public:
    StopPoint() = default;
    explicit StopPoint(std::string name)
        : m_name(std::move(name))
    {
    }

    bool is(const char* point) const { return m_name == point; }

    // Stops here when this is the point named; otherwise does nothing.
    void at(const char* point) const
    {
        if (!is(point))
            return;
        std::printf("at %s\n", point);
        std::fflush(stdout);
        char answer[16];
        if (!std::fgets(answer, sizeof answer, stdin) || std::strcmp(answer, "go\n") != 0)
            std::_Exit(3);
    }

    // Takes "--stop NAME" off the end of the arguments, if it is there.
    static StopPoint fromArgs(int& argc, char** argv)
    {
        if (argc >= 3 && std::strcmp(argv[argc - 2], "--stop") == 0) {
            argc -= 2;
            return StopPoint(argv[argc + 1]);
        }
        return {};
    }

private:
    std::string m_name;
};

} // namespace chouhao::test
