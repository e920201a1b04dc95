// Replays update-file inputs without libFuzzer (command line in
// replay_main.h; a named file is taken as a whole input, mode byte first).
// With --seeds DIR it writes the seed files into DIR instead.
#include <cstring>
#include <fstream>

#include "update_file_target.h"
#include "replay_main.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--seeds") == 0) {
    for (const auto& [name, bytes] : qlx::UpdateFileSeeds()) {
      std::ofstream out(std::string(argv[2]) + "/" + name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) return 2;
    }
    return 0;
  }
  return qlx::ReplayMain("update_file_replay", argc, argv, qlx::RunUpdateFileInput,
                         [](const std::string& text) {
                           return qlx::RunUpdateFileInput(
                               reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                         });
}
