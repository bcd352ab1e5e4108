#pragma once
// The names of a model's HETERO values (the variables of the HETERO
// statement, a CLASS variable by its levels' design columns), and the
// warning for each value whose coefficient the fit holds at 0 because the
// variance's constant and the values before it leave it none of its own.
// Shared by the HETERO models and the HETERO terms of a GARCH variance.
#include <span>
#include <string>
#include <vector>

namespace kestrel {

struct ModelStatementSlot;

// One name per HETERO value in use, in parameter order (the statement's own
// constant left out).
std::vector<std::string> HeteroValueNames(const ModelStatementSlot& slot);

// Message 328/220 (a warning) for each dependent value, by its name.
void ReportDependentHeteroValues(std::span<const int> dependent, const std::vector<std::string>& names);

}  // namespace kestrel
