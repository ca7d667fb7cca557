// Placeholder until the simulated module lands.
namespace kvrt_sim_placeholder {
int unused = 0;
}
