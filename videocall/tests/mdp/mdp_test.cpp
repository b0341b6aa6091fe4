#include "M4MDP_API.h"
#include <gtest/gtest.h>
TEST(Mdp, Builds) { }
