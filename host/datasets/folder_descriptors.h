#pragma once
// Descriptors of the folders a step writes its data sets in, held for the
// step. A step with thousands of data sets in one folder makes, and at its
// end renames, a file for each: given by its name relative to a descriptor
// of the folder, each call copies in and looks up the file's name alone
// instead of the whole path. Held for a step only, so that a folder
// replaced between steps is looked up again by its path. Each takes a
// place among the step's open files (open_file_slots.h): a step short of
// descriptors uses whole paths rather than one descriptor more.
#include <filesystem>

namespace nuvhost {

// A descriptor of the folder `folder` (O_PATH), opened at its first use in
// the step; -1 when no place among the step's open files is free or it
// cannot be opened (the caller then uses the whole path, as without one).
int StepFolderDescriptor(const std::filesystem::path& folder);

// The step's end: the descriptors are closed and their places given back.
void ReleaseStepFolderDescriptors();

}  // namespace nuvhost
