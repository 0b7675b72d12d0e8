// Registers the emulated machine's boot with the platform (filled in with the machine).
namespace sim {
void LinkBoot() {}
}  // namespace sim
