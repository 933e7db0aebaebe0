#include "traffic_sampler.h"

void SampleTraffic() {}
