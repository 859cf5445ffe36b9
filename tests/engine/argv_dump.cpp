// Test helper: writes its working directory and its arguments, each ended by a NUL byte, to the
// file named by VELLORIA_ARGV_DUMP_FILE, then exits with VELLORIA_ARGV_DUMP_EXIT (default 0).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (const char* target = std::getenv("VELLORIA_ARGV_DUMP_FILE")) {
        const std::string partial = std::string(target) + ".part";
        {
            std::ofstream out(partial, std::ios::binary);
            char cwd[4096] = {};
            if (getcwd(cwd, sizeof cwd) == nullptr)
                cwd[0] = '\0';
            out << cwd << '\0';
            for (int i = 1; i < argc; ++i)
                out << argv[i] << '\0';
        }
        // Whole or not at all, so a reader polling for the file never sees half of it.
        std::rename(partial.c_str(), target);
    }
    const char* code = std::getenv("VELLORIA_ARGV_DUMP_EXIT");
    return code ? std::atoi(code) : 0;
}
