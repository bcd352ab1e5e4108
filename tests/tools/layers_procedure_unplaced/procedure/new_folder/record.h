#pragma once
// A procedure folder that PROCEDURE_ORDER does not name: the layer check must
// refuse it until it is given its place (SourceChecks.LayersRefuseUnplacedProcedureFolder).
