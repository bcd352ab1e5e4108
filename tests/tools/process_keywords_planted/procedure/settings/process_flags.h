#pragma once
// Planted: the table of bytes names them; it is not counted.
inline constexpr auto kBytes = {&kestrel::ModelFlags::qgarch, &kestrel::ModelFlags::pgarch};
