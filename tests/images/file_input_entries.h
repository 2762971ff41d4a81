// What the loaders answer for each kind of entry behind an input file's name:
// one table of cases per system (file_input_test.cpp for the entries every
// system has, file_input_posix_test.cpp for Linux's own), all run by the same
// tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "images/camera_database.h"
#include "images/file_input.h"
#include "images/voice_file.h"
#include "scratch_directory.h"

namespace tolvarin {

struct EntryCase {
  const char* name;
  void (*make)(const std::filesystem::path& name);  // puts the entry there, in the test's directory
  FileStatus file_status;
  DatabaseLoadStatus database_status;
  VoiceStatus voice_status;
};
// Cases print as their names, not as bytes.
inline void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class InputEntryTest : public testing::ScratchDirectoryTest, public ::testing::WithParamInterface<EntryCase> {};

}  // namespace tolvarin
