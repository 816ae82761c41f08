/*
 * Checks expandEnvVars using a fixture that sets HOME and a few VISTAR_T_ variables, then restores
 * their previous values. The cases cover the ${NAME} and $NAME forms, the $$ escape, unset or
 * malformed references left exactly as written, and values that are inserted but not expanded
 * again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "vistar/server/config_loader.hpp"

namespace {

using vistar::server::expandEnvVars;

// Sets environment variables for one test and restores the previous values afterwards.
class EnvExpansion : public ::testing::Test {
 protected:
  // VISTAR_T_DOLLAR holds a literal "$HOME" to detect rescanning. VISTAR_T_EMPTY is set but empty,
  // as distinct from unset.
  void SetUp() override {
    set("HOME", "/home/u");
    set("VISTAR_T_DOLLAR", "$HOME");
    set("VISTAR_T_EMPTY", "");
    set("VISTAR_T_A", "a");
    // These names are unset explicitly, so values from the runner's environment cannot change the
    // results.
    unset("VISTAR_T_UNSET");
    unset("VISTAR_T_A_B");
  }
  void TearDown() override {
    // Restoring in reverse order means that a name saved twice ends with its earliest value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  // Must run before the variable changes, because it records the previous value, or nullopt if the
  // variable was absent.
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct ExpansionCase {
  const char* input;
  const char* expected;
};

TEST_F(EnvExpansion, Substitution) {
  const std::vector<ExpansionCase> cases = {
      {"${HOME}/data", "/home/u/data"},
      {"$HOME/data", "/home/u/data"},
      {"${HOME}${HOME}", "/home/u/home/u"},
      {"x$HOME.y", "x/home/u.y"},
      {"${HOME}}", "/home/u}"},
      {"a${VISTAR_T_EMPTY}b", "ab"},
      {"a$VISTAR_T_EMPTY/b", "a/b"},
      {"$VISTAR_T_A_B", "$VISTAR_T_A_B"},  // the longest name is taken, not VISTAR_T_A
      {"no variables", "no variables"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expandEnvVars(c.input), c.expected) << "input: " << c.input;
}

// VISTAR_T_DOLLAR expands to "$HOME", and that text stays literal instead of becoming /home/u.
TEST_F(EnvExpansion, InsertedValuesAreNotScannedAgain) {
  const std::vector<ExpansionCase> cases = {
      {"${VISTAR_T_DOLLAR}", "$HOME"},
      {"$VISTAR_T_DOLLAR/x", "$HOME/x"},
      {"$VISTAR_T_DOLLAR$HOME", "$HOME/home/u"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandEnvVars(c.input), c.expected) << "input: " << c.input;
}

// In "$$$HOME", "$$" yields "$" and "$HOME" yields /home/u, giving "$/home/u".
TEST_F(EnvExpansion, EscapesAndMalformedReferencesStay) {
  const std::vector<ExpansionCase> cases = {
      {"$$HOME", "$HOME"},
      {"$$$HOME", "$/home/u"},
      {"$$$$", "$$"},
      {"${VISTAR_T_UNSET}/x", "${VISTAR_T_UNSET}/x"},
      {"$VISTAR_T_UNSET/x", "$VISTAR_T_UNSET/x"},
      {"${VISTAR_T_UNSET}$HOME", "${VISTAR_T_UNSET}/home/u"},
      {"${HOME", "${HOME"},
      {"${HOME/$HOME", "${HOME//home/u"},
      {"${", "${"},
      {"${}", "${}"},
      {"${A ${HOME}", "${A ${HOME}"},  // the name runs to the first closing brace
      {"cost 5$", "cost 5$"},
      {"$", "$"},
      {"$/x", "$/x"},
      {"$-$HOME", "$-/home/u"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandEnvVars(c.input), c.expected) << "input: " << c.input;
}

}  // namespace
