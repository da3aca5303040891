// taviro-reference: V(t) of a case at given times, on a grid of 2^k times the cells and at given
// tolerances, by the integrator's dense output (the reference runs of validation/accuracy_table.py).
//
//   taviro-reference CASE.inp K RTOL ATOL < times
//
// reads times in seconds (one a line, ascending), runs the case with the band Jacobian on N·2^K cells
// (nUniform·2^K, the finest width / 2^K: the grid of the same shape) and writes one line per time with
// V [V] to 17 digits, then a line "final V" with the potential at the end time. Exit code 1 for a usage
// error or an input the reader refuses, 2 when the run did not reach its end time.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <driver/accuracy.h>
#include <driver/input.h>
#include <integrator/radau_slots.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: taviro-reference CASE.inp K RTOL ATOL < times\n");
    return 1;
  }
  std::vector<double> times;
  for (double t = 0.0; std::cin >> t;)
    times.push_back(t);
  try {
    const std::string text = taviro::driver::readInputText(argv[1]);
    const taviro::driver::SampledRun run =
        taviro::driver::sampleRun(argv[1], text, taviro::driver::JacobianMode::band, std::atoi(argv[2]),
                                  std::atof(argv[3]), std::atof(argv[4]), times);
    for (double v : run.V)
      std::printf("%.17g\n", v);
    std::printf("final %.17g\n", run.finalV);
    return run.returnCode == taviro::radau::codes::endReached ? 0 : 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "taviro-reference: %s\n", error.what());
    return 1;
  }
}
