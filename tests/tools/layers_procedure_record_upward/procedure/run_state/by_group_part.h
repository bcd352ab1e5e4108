#pragma once
// A part of the run state.
