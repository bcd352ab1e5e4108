#pragma once
// Planted: what a process's recursion reads from the variance passes.
inline double PlantedLag(double value) { return value; }
