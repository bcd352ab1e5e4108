#pragma once
// Descriptors of the folders a step writes its data sets in, held for the
// step. A step with thousands of data sets in one folder makes, and at its
// end renames, a file for each: given by its name relative to a descriptor
// of the folder, each call copies in and looks up the file's name alone
// instead of the whole path. Held for a step only, so that a folder
// replaced between steps is looked up again by its path.
#include <filesystem>

namespace nuvhost {

// A descriptor of the folder `folder` (O_PATH), opened at its first use in
// the step; -1 when it cannot be opened (the caller then uses the whole
// path, as without one).
int StepFolderDescriptor(const std::filesystem::path& folder);

// The step's end: the descriptors are closed.
void ReleaseStepFolderDescriptors();

// The name of `path` within its folder, as a C string inside `path` (valid
// while `path` lives and is unchanged).
const char* NameInFolder(const std::filesystem::path& path);

}  // namespace nuvhost
