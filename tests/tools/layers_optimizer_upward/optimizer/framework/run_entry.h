#pragma once
// A header of the optimiser's top sub-layer (the framework).
