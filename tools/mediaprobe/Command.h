// mediaprobe runs one component of the parsing library over a file and prints
// what it found as key=value lines. Each subcommand lives in its own file and
// registers itself here, so adding a container touches nothing else.
#pragma once

#include <string>
#include <vector>

namespace mediaprobe {

using CommandFn = int (*)(const std::vector<std::string>& args);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* usage, CommandFn fn);
};

}  // namespace mediaprobe

#define MEDIAPROBE_COMMAND(name, usage, fn) \
    static const mediaprobe::CommandRegistrar s_registrar_##fn(name, usage, fn)
