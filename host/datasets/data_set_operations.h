#pragma once
// Opening, closing and deleting data sets, shared by the C++ interface and
// the module's services. The caller holds the registry's lock exclusively.
#include <span>

#include "host/core/replacement_batch.h"
#include "host/datasets/data_set_api.h"
#include "host/datasets/data_set_objects.h"

namespace nuvhost {

Outcome OpenInputLocked(const DataSetName& name, InputDataSet** data_set);
Outcome CreateOutputLocked(const DataSetName& name, OutputDataSet** data_set);
// Completes (output) and drops the data set; a failed completion discards it.
// Given a batch, a completed output is put in place with the batch's others.
Outcome CloseLocked(DataSet& data_set, ReplacementBatch* batch = nullptr);
Outcome DeleteMemberLocked(const DataSetName& name);
Outcome SetByVariablesLocked(InputDataSet& data_set, std::span<const ByVariable> variables, bool notsorted);

}  // namespace nuvhost
