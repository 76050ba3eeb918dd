// Writes the results that phytokern-call or plant-simulation --json printed
// as a Scilab script that rebuilds them bit for bit:
//   results_to_sce NAME < results.json > results.sce
// sets NAME = list(result 1, result 2, ...).
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "request.h"
#include "sce_values.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: results_to_sce NAME < results.json\n";
    return 2;
  }
  const std::string name = argv[1];
  std::stringstream in;
  in << std::cin.rdbuf();
  const std::string text = in.str();
  std::vector<scihost::Value> results;
  std::string error;
  if (!pk::call::ParseResults(text, &results, &error)) {
    std::cerr << "results_to_sce: " << error << "\n";
    return 1;
  }
  std::cout << name << " = list();\n";
  for (std::size_t k = 0; k < results.size(); ++k) {
    std::cout << pk::scilab::SceAssign("pk_item", results[k]);
    std::cout << name << "(" << k + 1 << ") = pk_item;\n";
  }
  std::cout << "clear pk_item;\n";
  return 0;
}
