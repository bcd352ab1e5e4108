#pragma once
// The host's output methods, one routine per method number (and per kind of
// object where a number means different things). Each returns 0 or a
// negative output status.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/output/attributes.h"
#include "host/output/live_objects.h"

namespace nuvhost::ozr {

using MethodRoutine = std::int32_t (*)(LiveObject& self, AttributeReader& attributes);

// Name/value pairs given as a key-311 name followed by a key-287 value
// (template variables, column settings, graph variables); a name given again
// replaces its value.
void ReadNamedValues(AttributeReader& attributes, std::vector<std::pair<std::string, OutputCell>>& into);

// Objects and groups.
std::int32_t CreateObject(LiveObject& self, AttributeReader& attributes);     // 147
std::int32_t RefuseCreate(LiveObject& self, AttributeReader& attributes);     // 147 elsewhere
std::int32_t OpenGroup(LiveObject& self, AttributeReader& attributes);        // 300
std::int32_t ProcedureTitle(LiveObject& self, AttributeReader& attributes);   // 439
std::int32_t AcceptAndIgnore(LiveObject& self, AttributeReader& attributes);  // 435, 362 elsewhere
std::int32_t NewPage(LiveObject& self, AttributeReader& attributes);          // 435 on the manager

// Data tables.
std::int32_t DefineColumn(LiveObject& self, AttributeReader& attributes);      // 338
std::int32_t EndColumns(LiveObject& self, AttributeReader& attributes);        // 298
std::int32_t NextRow(LiveObject& self, AttributeReader& attributes);           // 329
std::int32_t EndRows(LiveObject& self, AttributeReader& attributes);           // 299
std::int32_t BindTemplate(LiveObject& self, AttributeReader& attributes);      // 422
std::int32_t Publish(LiveObject& self, AttributeReader& attributes);           // 428
std::int32_t TemplateVariable(LiveObject& self, AttributeReader& attributes);  // 316

// Factoids and equations.
std::int32_t AddFactoidEntry(LiveObject& self, AttributeReader& attributes);  // 164
std::int32_t EndFactoid(LiveObject& self, AttributeReader& attributes);       // 299
std::int32_t StartEquation(LiveObject& self, AttributeReader& attributes);    // 362
std::int32_t AddEquationTerm(LiveObject& self, AttributeReader& attributes);  // 164

// Notes, matrices, graphs.
std::int32_t Note(LiveObject& self, AttributeReader& attributes);               // 358
std::int32_t Matrix(LiveObject& self, AttributeReader& attributes);             // 388
std::int32_t DataView(LiveObject& self, AttributeReader& attributes);           // 708
std::int32_t Graph(LiveObject& self, AttributeReader& attributes);              // 2826
std::int32_t GraphDataMember(LiveObject& self, AttributeReader& attributes);    // 318
std::int32_t GraphDataVariable(LiveObject& self, AttributeReader& attributes);  // 346
std::int32_t GraphDataEnd(LiveObject& self, AttributeReader& attributes);       // 323
// Observations given in memory (GraphRowBlock).
std::int32_t GraphDataInMemory(LiveObject& self, AttributeReader& attributes);

// The fixed operations, called directly through the table's handler records.
std::int32_t GetAttributes(void* object, void* data, std::int64_t operation, std::int64_t count,
                           nuv::OutputAttribute* attributes);
std::int32_t ReleaseObject(void* object, void* data, std::int64_t operation, std::int64_t count,
                           nuv::OutputAttribute* attributes);

}  // namespace nuvhost::ozr
