// The rxcard program as built: no symbol of eitcard's log core in it (read from its ELF symbol
// table), and a run in a sandbox root of its own ends with status 0, its commands journaled.
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

// Returns the names in the file's full symbol table. A file that cannot be read, is not 64-bit ELF
// or has its section headers out of bounds gives an empty list, as does a stripped one, because
// the dynamic symbol table is not consulted.
std::vector<std::string> SymbolNames(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (elf.size() < sizeof(Elf64_Ehdr) || memcmp(elf.data(), ELFMAG, SELFMAG) != 0) return names;
  Elf64_Ehdr eh;
  // Headers and symbols are copied out because the byte buffer guarantees no alignment at their
  // offsets.
  memcpy(&eh, elf.data(), sizeof eh);
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shoff + size_t{eh.e_shnum} * sizeof(Elf64_Shdr) > elf.size())
    return names;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  memcpy(sh.data(), elf.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sh) {
    // For a symbol table, sh_link is the index of the section holding its strings.
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= sh.size()) continue;
    const Elf64_Shdr& str = sh[s.sh_link];
    if (s.sh_offset + s.sh_size > elf.size() || str.sh_offset + str.sh_size > elf.size()) continue;
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      memcpy(&sym, elf.data() + s.sh_offset + off, sizeof sym);
      if (sym.st_name >= str.sh_size) continue;
      const char* p = elf.data() + str.sh_offset + sym.st_name;
      // The length is capped at the end of the string section, so a name without a NUL cannot run
      // past it.
      names.emplace_back(p, strnlen(p, str.sh_size - sym.st_name));
    }
  }
  return names;
}

TEST(RxcardBinary, HoldsNoEitcardLogCoreSymbol) {
  const std::vector<std::string> names = SymbolNames(ZT_RXCARD_BIN);
  // Guards against an empty list, on which the absence checks below would pass without testing
  // anything.
  bool own_logger = false;
  for (const std::string& n : names) {
    for (const char* core : {"Log_GetLogCtrlParams", "Log_LogCrtlInit", "Log_ReplaceString", "Log_DeviceLogWrite",
                             "ZTLog_", "log_string", "log_printfArray", "log_DeInit", "Log_SyslogOutput"})
      EXPECT_EQ(n.find(core), std::string::npos) << n;
    if (n.find("log_Control") != std::string::npos) own_logger = true;
  }
  EXPECT_TRUE(own_logger) << names.size() << " symbols read";
}

TEST(RxcardBinary, RunsInASandboxAndExitsZero) {
  const std::string root = zt_test::sandbox() + "/card";
  std::filesystem::create_directories(root + "/zentor_data/log");
  const std::string journal = zt_test::sandbox() + "/journal";
  // Both variables must be set before the program starts; they stay set in the test process
  // afterwards.
  setenv("CARD_ROOT", root.c_str(), 1);
  setenv("CARD_COMMAND_JOURNAL", journal.c_str(), 1);
  std::string out;
  EXPECT_TRUE(zt_test::run_program({ZT_RXCARD_BIN}, out)) << out;
  std::ifstream j(journal);
  const std::string text((std::istreambuf_iterator<char>(j)), std::istreambuf_iterator<char>());
  // Also proves the journal was written: on an empty text the ifconfig check at the end would pass
  // by itself.
  EXPECT_NE(text.find("syslogd -O " + root + "/zentor_data/log/zentor.log -s 1024"), std::string::npos) << text;
  // No PHY answers behind the bare host window: the set-up stops at the speed, sets nothing.
  EXPECT_NE(out.find("*chip id 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("speed mode error"), std::string::npos) << out;
  EXPECT_EQ(text.find("ifconfig"), std::string::npos) << text;
}

}  // namespace
