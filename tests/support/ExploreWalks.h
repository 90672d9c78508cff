// ExploreWalks: the GETBULK walks (subtree root, max-repetitions) of the
// switch daemon's full explore and master explore, for the benchmarks that
// compare the explores with plain walks of the same subtrees.
#ifndef QUORL_TEST_EXPLORE_WALKS_H
#define QUORL_TEST_EXPLORE_WALKS_H

namespace quorl {
namespace test {

struct ExploreWalk {
  const char* root;
  int maxRepetitions;
};

// The full explore's walks (subnet-manager rows, interfaces, maps, cards,
// back plane, time, system, boot, connection types, supplies, fans, sensors).
inline const ExploreWalk kFullExploreWalks[] = {
    {".1.3.6.1.3.117.1.1.1", 14},     {".1.3.6.1.2.1.2.2", 220},
    {".1.3.6.1.4.1.6203.1.4.6", 30},  {".1.3.6.1.4.1.6203.1.4.4", 30},
    {".1.3.6.1.4.1.6203.1.2.5", 100}, {".1.3.6.1.4.1.6203.1.2.13", 8},
    {".1.3.6.1.4.1.6203.1.1.4", 5},   {".1.3.6.1.2.1.1", 7},
    {".1.3.6.1.4.1.6203.1.3", 8},     {".1.3.6.1.4.1.6203.1.2.6.1.1.18", 288},
    {".1.3.6.1.4.1.6203.1.2.3", 30},  {".1.3.6.1.4.1.6203.1.2.2", 52},
    {".1.3.6.1.4.1.6203.1.2.4", 28},
};

// The master explore's walks (links, nodes, partitions, eight port columns).
inline const ExploreWalk kMasterExploreWalks[] = {
    {".1.3.6.1.4.1.6203.1.4.7", 270},   {".1.3.6.1.3.117.1.2", 420},
    {".1.3.6.1.3.117.1.15", 7},         {".1.3.6.1.3.117.1.4.1.1.2", 250},
    {".1.3.6.1.3.117.1.4.1.1.15", 250}, {".1.3.6.1.3.117.1.4.1.1.16", 250},
    {".1.3.6.1.3.117.1.4.1.1.3", 250},  {".1.3.6.1.3.117.1.4.1.1.11", 250},
    {".1.3.6.1.3.117.1.4.1.1.13", 250}, {".1.3.6.1.3.117.1.4.1.1.12", 250},
    {".1.3.6.1.3.117.1.4.1.1.6", 250},
};

}  // namespace test
}  // namespace quorl

#endif
