// The swap of an installation's files on a real folder, in this process: the
// new version in place whatever the bundles' shapes, or, when a step fails,
// the installed one exactly as it was.

#include "install_swap.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "native_handles.h"
#include "settings_files.h"
#include "temp_dir.h"

namespace orvell {
namespace {

using Tree = std::map<std::wstring, std::string>;

void Lay(const std::wstring& root, const Tree& tree) {
  for (const auto& [path, bytes] : tree) {
    for (size_t end = path.find(L'\\'); end != std::wstring::npos;
         end = path.find(L'\\', end + 1)) {
      CreateDirectoryW((root + L"\\" + path.substr(0, end)).c_str(), nullptr);
    }
    WriteWholeFile(root + L"\\" + path, bytes);
  }
}

// Every file under `root` with its bytes, and every folder as "name\\" with
// none (so an empty one shows).
Tree Read(const std::wstring& root) {
  Tree tree;
  for (const std::wstring& entry : FolderTree(root)) {
    tree[entry] = entry.back() == L'\\' ? std::string() : ReadWholeFile(root + L"\\" + entry);
  }
  return tree;
}

std::vector<std::wstring> Files(const Tree& tree) {
  std::vector<std::wstring> files;
  for (const auto& entry : tree) {
    files.push_back(entry.first);
  }
  return files;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(InstallSwapTest, AnyReshapeBetweenTwoVersionsInstalls) {
  const struct {
    const char* what;
    Tree old_version;
    Tree new_version;
    // On disk, but not in the installed version's record.
    Tree unrecorded = {};
  } cases[] = {
      {"the same names",
       {{L"a.txt", "1"}, {L"d\\b.txt", "1"}},
       {{L"a.txt", "2"}, {L"d\\b.txt", "2"}}},
      {"a file becomes a folder",
       {{L"assets\\set0\\group0", "1"}},
       {{L"assets\\set0\\group0\\image.png", "2"}}},
      {"a folder becomes a file",
       {{L"assets\\set0\\group0\\image.png", "1"}, {L"assets\\set0\\group0\\more.png", "1"}},
       {{L"assets\\set0\\group0", "2"}}},
      {"a name that changes only in case", {{L"README.txt", "1"}}, {{L"readme.TXT", "2"}}},
      {"a file that moves deeper", {{L"x.png", "1"}}, {{L"d\\e\\x.png", "2"}}},
      {"a record that lost a file's line (the file is where the new one goes)",
       {{L"a.txt", "1"}},
       {{L"a.txt", "2"}, {L"lost.txt", "2"}},
       {{L"lost.txt", "1"}}},
      {"files that go and come",
       {{L"gone.txt", "1"}, {L"kept.txt", "1"}},
       {{L"kept.txt", "2"}, {L"new\\n.txt", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    const std::wstring folder = base.path() + L"\\Orvell";
    const std::wstring staging = base.path() + L"\\staging";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(staging.c_str(), nullptr);
    Lay(folder, c.old_version);
    Lay(folder, c.unrecorded);
    Lay(folder, {{L"notes.txt", "mine"}});
    Lay(staging, c.new_version);
    const SwapOutcome outcome = SwapInstallation(folder, staging, base.path() + L"\\backup",
                                                 Files(c.old_version), Files(c.new_version));
    EXPECT_EQ(outcome.result, SwapOutcome::Result::kDone)
        << std::string(outcome.failed_at.begin(), outcome.failed_at.end());
    Tree expected = c.new_version;
    expected[L"notes.txt"] = "mine";
    for (const std::wstring& file : Files(c.new_version)) {
      for (size_t end = file.find(L'\\'); end != std::wstring::npos;
           end = file.find(L'\\', end + 1)) {
        expected[file.substr(0, end + 1)] = "";
      }
    }
    EXPECT_EQ(Read(folder), expected);
    EXPECT_FALSE(Exists(staging));
    EXPECT_FALSE(Exists(base.path() + L"\\backup"));
  }
}

TEST(InstallSwapTest, StepThatFailsLeavesTheInstalledVersionAsItWas) {
  const Tree old_version = {{L"orvell.exe", "1"}, {L"data\\app.so", "1"}, {L"data\\old.txt", "1"}};
  const Tree new_version = {
      {L"orvell.exe", "2"}, {L"data\\app.so", "2"}, {L"data\\new\\a.txt", "2"}};
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "a file of the old version held open" : "a file of the user's in the way");
    TempDir base;
    const std::wstring folder = base.path() + L"\\Orvell";
    const std::wstring staging = base.path() + L"\\staging";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(staging.c_str(), nullptr);
    Lay(folder, old_version);
    Lay(staging, new_version);
    if (!held) {
      // Where the new version's folder goes.
      Lay(folder, {{L"data\\new", "mine"}});
    }
    const Tree before = Read(folder);
    UniqueFile holder;
    if (held) {
      holder = UniqueFile(CreateFileW((folder + L"\\data\\old.txt").c_str(), GENERIC_READ, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(holder);
    }
    const SwapOutcome outcome = SwapInstallation(folder, staging, base.path() + L"\\backup",
                                                 Files(old_version), Files(new_version));
    holder.reset();
    EXPECT_EQ(outcome.result, SwapOutcome::Result::kRolledBack);
    EXPECT_EQ(Read(folder), before);
    for (const auto& [path, bytes] : new_version) {
      EXPECT_EQ(ReadWholeFile(staging + L"\\" + path), bytes);
    }
    EXPECT_FALSE(Exists(base.path() + L"\\backup"));
  }
}

TEST(InstallSwapTest, FreshInstallThatFailsLeavesNothing) {
  TempDir base;
  const std::wstring folder = base.path() + L"\\Orvell";
  const std::wstring staging = base.path() + L"\\staging";
  CreateDirectoryW(staging.c_str(), nullptr);
  Lay(staging, {{L"orvell.exe", "2"}});
  // A file the staging folder lacks: the step fails after the folder was made.
  const SwapOutcome outcome = SwapInstallation(folder, staging, base.path() + L"\\backup", {},
                                               {L"orvell.exe", L"missing.dll"});
  EXPECT_EQ(outcome.result, SwapOutcome::Result::kRolledBack);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(base.path() + L"\\backup"));
  EXPECT_EQ(ReadWholeFile(staging + L"\\orvell.exe"), "2");
}

}  // namespace
}  // namespace orvell
