#include "simulator/random_draws.h"

void seed_generator(Generator& generator, int32_t seed) { generator.seed(static_cast<uint32_t>(seed)); }
