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
#include "text.h"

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
                                                 Files(c.old_version), Files(c.new_version), {});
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
    EXPECT_FALSE(Exists(SwapJournalOf(folder)));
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
                                                 Files(old_version), Files(new_version), {});
    holder.reset();
    EXPECT_EQ(outcome.result, SwapOutcome::Result::kRolledBack);
    // The cause, as the message says it: ERROR_SHARING_VIOLATION (32) for
    // the file in use, ERROR_ALREADY_EXISTS (183) for the file in the way.
    EXPECT_EQ(outcome.error, held ? 32u : 183u);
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
                                               {L"orvell.exe", L"missing.dll"}, {});
  EXPECT_EQ(outcome.result, SwapOutcome::Result::kRolledBack);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(base.path() + L"\\backup"));
  EXPECT_EQ(ReadWholeFile(staging + L"\\orvell.exe"), "2");
}

// A swap that ends at one of its steps, as a crash, a kill or a power cut
// ends it: the step is in the journal and not made, nothing after it runs,
// nothing is undone.
struct EndedAtStep {
  size_t step;
};
size_t end_at_step = 0;
void EndAtStep(size_t step) {
  if (step == end_at_step) {
    throw EndedAtStep{step};
  }
}

// An upgrade with the installation's own files (the uninstaller and the
// record), ended at each of its steps in turn: the next setup's recovery
// brings back the installed version byte for byte and leaves nothing
// beside it. The uninstaller stays in place as long as it can: it is missing
// only between its own two moves.
TEST(InstallSwapTest, SwapEndedAtAnyStepIsUndoneByTheNextRecovery) {
  const Tree old_version = {{L"orvell.exe", "1"},
                            {L"data\\app.so", "1"},
                            {L"data\\old\\x.txt", "1"},
                            {L"uninstall.exe", "u1"},
                            {L"installed-files.txt", "r1"}};
  const Tree new_version = {{L"orvell.exe", "2"},
                            {L"data\\app.so", "2"},
                            {L"data\\new\\y.txt", "2"},
                            {L"uninstall.exe", "u2"},
                            {L"installed-files.txt", "r2"}};
  const std::vector<std::wstring> own = {L"uninstall.exe", L"installed-files.txt"};
  std::vector<std::wstring> old_files, new_files;
  for (const std::wstring& file : Files(old_version)) {
    if (file != own[0] && file != own[1]) {
      old_files.push_back(file);
    }
  }
  for (const std::wstring& file : Files(new_version)) {
    if (file != own[0] && file != own[1]) {
      new_files.push_back(file);
    }
  }
  SetSwapStepSeamForTesting(&EndAtStep);
  size_t ended = 0;
  size_t uninstaller_missing = 0;
  for (end_at_step = 0;; ++end_at_step) {
    SCOPED_TRACE(testing::Message() << "ended at step " << end_at_step);
    TempDir base;
    const std::wstring folder = base.path() + L"\\Orvell";
    const std::wstring staging = StagingFolderOf(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    Lay(folder, old_version);
    const Tree before = Read(folder);
    CreateDirectoryW(staging.c_str(), nullptr);
    Lay(staging, new_version);
    bool ended_here = false;
    try {
      SwapInstallation(folder, staging, BackupFolderOf(folder), old_files, new_files, own);
    } catch (const EndedAtStep&) {
      ended_here = true;
    }
    if (!ended_here) {
      // Every step was made: the swap ran to its end.
      EXPECT_EQ(Read(folder).at(L"uninstall.exe"), "u2");
      break;
    }
    ++ended;
    if (!Exists(folder + L"\\uninstall.exe")) {
      ++uninstaller_missing;
    }
    ASSERT_TRUE(Exists(SwapJournalOf(folder)));
    const SwapOutcome recovered = RecoverSwap(folder);
    EXPECT_EQ(recovered.result, SwapOutcome::Result::kRolledBack);
    EXPECT_EQ(Read(folder), before);
    EXPECT_EQ(FolderTree(base.path()),
              (std::vector<std::wstring>{L"Orvell\\", L"Orvell\\data\\", L"Orvell\\data\\app.so",
                                         L"Orvell\\data\\old\\", L"Orvell\\data\\old\\x.txt",
                                         L"Orvell\\installed-files.txt", L"Orvell\\orvell.exe",
                                         L"Orvell\\uninstall.exe"}));
  }
  SetSwapStepSeamForTesting(nullptr);
  EXPECT_GT(ended, 10u);
  // Only an end between its own two moves finds the uninstaller away.
  EXPECT_EQ(uninstaller_missing, 1u);
}

// A swap that made every step but could not remove its backup (a replaced
// file held open): said, with the folder; the next recovery, once the file
// is free, removes it and keeps the new version.
TEST(InstallSwapTest, FolderLeftAfterASwapIsSaidAndRemovedByTheNextRecovery) {
  TempDir base;
  const std::wstring folder = base.path() + L"\\Orvell";
  const std::wstring staging = StagingFolderOf(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW(staging.c_str(), nullptr);
  Lay(folder, {{L"orvell.exe", "1"}, {L"data.bin", "1"}});
  Lay(staging, {{L"orvell.exe", "2"}, {L"data.bin", "2"}});
  // Held open, sharing everything: it moves, and its deletion waits for the
  // handle, so the backup folder is not empty yet when the swap removes it.
  UniqueFile holder(CreateFileW((folder + L"\\data.bin").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  const SwapOutcome outcome =
      SwapInstallation(folder, staging, BackupFolderOf(folder), {L"orvell.exe", L"data.bin"},
                       {L"orvell.exe", L"data.bin"}, {});
  EXPECT_EQ(outcome.result, SwapOutcome::Result::kDoneWithLeftovers);
  EXPECT_EQ(outcome.failed_at, BackupFolderOf(folder));
  holder.reset();
  EXPECT_EQ(RecoverSwap(folder).result, SwapOutcome::Result::kDone);
  EXPECT_EQ(Read(folder), (Tree{{L"orvell.exe", "2"}, {L"data.bin", "2"}}));
  EXPECT_EQ(FolderTree(base.path()),
            (std::vector<std::wstring>{L"Orvell\\", L"Orvell\\data.bin", L"Orvell\\orvell.exe"}));
}

// A journal that names paths outside the installation and its two folders
// (damaged, or written by someone else) moves nothing there.
TEST(InstallSwapTest, RecoveryMovesNothingOutsideTheInstallation) {
  TempDir base;
  const std::wstring folder = base.path() + L"\\Orvell";
  CreateDirectoryW(folder.c_str(), nullptr);
  Lay(base.path(), {{L"elsewhere\\mine.txt", "mine"}});
  const std::string line = "move\t" + Utf8FromWide(base.path() + L"\\elsewhere\\gone.txt") + "\t" +
                           Utf8FromWide(base.path() + L"\\elsewhere\\mine.txt") + "\n";
  WriteWholeFile(SwapJournalOf(folder), "orvell-swap 1\n" + line);
  EXPECT_EQ(RecoverSwap(folder).result, SwapOutcome::Result::kRolledBack);
  EXPECT_EQ(ReadWholeFile(base.path() + L"\\elsewhere\\mine.txt"), "mine");
  EXPECT_FALSE(Exists(SwapJournalOf(folder)));
}

}  // namespace
}  // namespace orvell
