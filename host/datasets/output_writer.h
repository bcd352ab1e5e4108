#pragma once
// Writing an output data set: variable definitions, one line per
// observation, and completion. Observations go to a temporary file in the
// library's directory; only a completed data set is renamed to its own name,
// so a step that fails never leaves a half-written data set behind.
#include <string>

#include "host/core/replacement_batch.h"

#include "host/datasets/data_set_objects.h"
#include "host/datasets/outcome.h"

namespace nuvhost {

// Makes the output data set and its temporary file (the data set is not yet
// registered).
Outcome MakeOutputDataSet(const DataSetName& name, std::unique_ptr<OutputDataSet>* data_set);

Outcome BeginDefinitions(OutputDataSet& data_set, int capacity);
Outcome AddOutputVariable(OutputDataSet& data_set, std::string name, std::string label, bool character,
                          std::int32_t length, const ValueBinding& binding);
// Writes the header line; from now on the definitions handle is the writer.
Outcome EndDefinitions(OutputDataSet& data_set);
// Writes one observation from the bound values.
Outcome WriteObservationLine(OutputDataSet& data_set);
// Lists the data set that took a row among those holding rows and, while
// more than a few data sets are listed and the rows the others hold pass a
// budget, writes the held rows of the data sets listed longest and gives
// their memory back.
void KeepHeldRowsInBudget(OutputDataSet& writing);
// The step's end: no data set is listed.
void ForgetHeldRowsOrder();
// Completes the data set: flushes its file and renames it into place, or,
// given a batch, hands the file to the batch to be put in place with the
// others (its NOTE is written now; a failure to put it in place is the
// batch's caller's to tell).
Outcome CompleteOutput(OutputDataSet& data_set, ReplacementBatch* batch = nullptr);

}  // namespace nuvhost
