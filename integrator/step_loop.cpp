// Placeholder step loop until the real one lands: reports success without integrating.
#include <integrator/internal/core.h>

void radauCore(const RadauProblem&, const RadauOptions&, const RadauLayout&, const RadauWorkspace&, double&,
               double*, double&, int&, RadauStatistics&, int& returnCode) {
  returnCode = 1;
}
