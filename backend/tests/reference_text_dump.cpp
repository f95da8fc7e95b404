// Answers the backend's reference texts for a list of cases, so a test can set
// them beside the interface's builder: reads a JSON file
//   [{"kind": "syllables" | "words" | "passage", "input": ...}, ...]
// and prints the JSON list of the built texts, in order.
#include <fstream>
#include <iostream>
#include <sstream>

#include "api/content.hpp"
#include "judge/pinyin_ref.hpp"

using kelvox::backend::Json;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: reference_text_dump CASES.json\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  Json cases;
  try {
    cases = Json::parse(in);
  } catch (const std::exception& e) {
    std::cerr << "not JSON: " << e.what() << "\n";
    return 1;
  }
  Json out = Json::array();
  for (const auto& c : cases) {
    const std::string kind = c.value("kind", "");
    const Json& input = c.at("input");
    if (kind == "syllables") out.push_back(kelvox::backend::annotate_syllables(input));
    else if (kind == "words") out.push_back(kelvox::backend::annotate_words(input));
    else if (kind == "passage") out.push_back(kelvox::backend::passage_ref(input));
    else {
      std::cerr << "unknown kind: " << kind << "\n";
      return 1;
    }
  }
  std::cout << out.dump() << "\n";
  return 0;
}
