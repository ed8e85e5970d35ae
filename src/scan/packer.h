// The packer (-M:): run after more copies than its number were written,
// on published copies only.
#pragma once

namespace fp {

struct Run;
struct Outbound;
struct Options;

// Makes the copies durable and runs the packer when -M: was given and more copies than its number were
// written since it last ran.
void packer_check(Run& run, Outbound& outbound);
// More copies than the packer's number were written since it last ran.
bool packer_due(const Options& options, const Outbound& outbound);


}  // namespace fp
