#pragma once
// The program runner, above the core.
