#include "tables/dependence_equations.h"

#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// Catalogue group 328: the equations' label, the note's lead-in and the
// rank text.
// Lines the note and the first equations want on the page.
constexpr std::int32_t kNoteLines = 18;
constexpr std::string_view kEquationsName = "DependenceEquations";

// Attribute keys and value types of the equation object.
namespace equation_key {
constexpr std::uint16_t kTermFlag = 211;
constexpr std::uint16_t kTermNameText = 299;
constexpr std::uint16_t kLeftSide = 363;
constexpr std::uint16_t kLeftConstant = 364;
constexpr std::uint16_t kCoefficient = 365;
}  // namespace equation_key
constexpr std::uint16_t kTextObjectAddress = 67;
constexpr int kAddTerm = nuv::method::kLabelValue;
constexpr int kStartEquation = nuv::method::kTableExtra;

// A corrected sum of squares this small is no scale: the dropped column is
// (nearly) constant, and its coefficients are judged as they stand.
constexpr double kSmallestCorrectedSs = machine::kUnitRoundoffTimes1e5Decimal;

double CorrectedSs(const DependenceColumns& columns, std::int32_t j) {
  return sizes::Index(j) < columns.corrected_ss.size() ? columns.corrected_ss[sizes::Index(j)] : 1.0;
}

void* NameText(const DependenceColumns& columns, std::int32_t j) {
  const std::string_view name = sizes::Index(j) < columns.names.size()
                                    ? std::string_view(columns.names[sizes::Index(j)])
                                    : "";
  return HostOutputText(name);
}

void* CreateEquationObject(nuv::OutputManager* manager) {
  nuv::OutputAttribute create[] = {
      TextAttribute(nuv::key::kClass, "ozr"),
      TextAttribute(nuv::key::kKind, "equation"),
      ObjectOutAttribute(nuv::key::kObjectOut),
      IntAttribute(nuv::key::kManagerParent, -1),
      TextValueAttribute(nuv::key::kLabel, CatalogueOutputText(messages::kEquationsLabel)),
      TextValueAttribute(nuv::key::kTemplatePath, HostOutputText("fyn.kestrel.DependenceEquations", 31)),
      TextValueAttribute(nuv::key::kName, HostOutputText(kEquationsName.data(),
                                                         static_cast<std::int64_t>(kEquationsName.size())))};
  if (CallOutputMethod(manager, nuv::method::kCreateObject, create) < 0) return nullptr;
  return create[2].object;
}

void WriteEquation(void* object, const DependenceColumns& columns, const DependenceEquation& equation) {
  nuv::OutputAttribute left[] = {
      TextValueAttribute(equation_key::kLeftSide, NameText(columns, equation.column)),
      DoubleAttribute(equation_key::kLeftConstant, 0.0)};
  CallOutputMethod(object, kStartEquation, left);
  for (const DependenceTerm& term : equation.terms) {
    // The host reads both through their addresses during the call.
    const double coefficient = term.coefficient;
    void* name = NameText(columns, term.column);
    nuv::OutputAttribute add[] = {
        IntAttribute(equation_key::kTermFlag, 1),
        PointerAttribute(equation_key::kCoefficient, value_type::kDoubleArray, &coefficient),
        PointerAttribute(equation_key::kTermNameText, kTextObjectAddress, &name)};
    CallOutputMethod(object, kAddTerm, add);
  }
}

}  // namespace

std::vector<DependenceEquation> FindDependenceEquations(const DependenceColumns& columns) {
  std::vector<DependenceEquation> equations;
  const std::int32_t end = columns.end;
  // Every regressor position and the rows of the swept matrix it reads.
  if (end <= columns.first || columns.status.size() < sizes::Index(end) ||
      columns.swept.size() < PackedSize(end)) {
    return equations;
  }
  for (std::int32_t i = columns.first; i < end; ++i) {
    if (columns.status[sizes::Index(i)] != kSweepNotSwept) continue;
    const double d = CorrectedSs(columns, i);
    const double s = d > kSmallestCorrectedSs ? 1.0 / std::sqrt(d) : 1.0;
    DependenceEquation equation{i, {}};
    for (std::int32_t j = columns.first; j < end; ++j) {
      if (j == i || columns.status[sizes::Index(j)] == kSweepNotSwept) continue;
      // The sweep leaves the coefficient below the diagonal as it is and
      // above it negated.
      const double element = columns.swept[sizes::Index(PackedIndex(i, j))];
      const double c = j > i ? -element : element;
      // The intercept's corrected sum of squares is 0: its coefficient is
      // judged against the dropped column alone.
      const double v = c * s * (j >= 1 ? std::sqrt(CorrectedSs(columns, j)) : 1.0);
      if (!(std::fabs(v) > kNegligibleDependence)) continue;
      columns.status[sizes::Index(j)] = kDependenceMark;
      equation.terms.push_back(DependenceTerm{j, c});
    }
    equations.push_back(std::move(equation));
  }
  return equations;
}

void WriteDependenceEquations(nuv::OutputManager* manager, const DependenceColumns& columns,
                              std::span<const DependenceEquation> equations) {
  if (equations.empty()) return;
  EnsurePageSpace(manager, kNoteLines);
  WriteOutputNote(manager, HostOutputTextPrintf("%k %k", CatalogueOutputText(messages::kNoteLeadIn),
                                                CatalogueOutputText(messages::kNotFullRank)));
  void* object = CreateEquationObject(manager);
  if (object == nullptr) return;
  for (const DependenceEquation& equation : equations) WriteEquation(object, columns, equation);
  const std::int32_t status = ReleaseOutputObject(object);
  if (status < 0) ReportOutputError(status);
}

}  // namespace kestrel
