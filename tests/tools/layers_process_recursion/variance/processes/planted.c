// Planted: a process's recursion (its source file) reads the passes' header, as
// variance/ does; nothing includes it, so it closes no folder cycle.
#include "variance/processes/planted.h"
#include "variance/recursion_terms.h"
double PlantedStep(double value) { return PlantedLag(value) + kPlantedBase; }
