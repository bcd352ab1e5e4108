#pragma once
// The statement pass, above the model slots.
