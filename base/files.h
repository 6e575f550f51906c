#pragma once

#include <string>
#include <string_view>
#include <vector>

// Files and folders on disk, and the relative paths of a list of files.

// True when `path` names a file that is there (not a folder).
bool IsFile(const std::wstring& path);

// True when `path` names a folder that is there.
bool IsFolder(const std::wstring& path);

// True for the errors that say a path names nothing (file or path not found).
bool NamesNothing(unsigned long error);

// `folder` and `name` joined by one "\".
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// Every folder that holds a path of `relative_paths` ("\" between the parts),
// each once, deepest first: a folder's subfolders come before it.
std::vector<std::wstring> FoldersDeepestFirst(const std::vector<std::wstring>& relative_paths);

// Deletes everything under `root` and `root` itself, read-only files
// included; a link to a folder (junction, mount point) goes without what it
// points at. True when `root` is gone (or was not there). A path of more
// than MAX_PATH characters needs the "\\?\" form.
bool RemoveTree(const std::wstring& root);

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);

// Makes the file at `path` hold exactly `bytes`; false when it cannot be
// written.
bool WriteWholeFile(const std::wstring& path, std::string_view bytes);
