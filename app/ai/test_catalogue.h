#pragma once
// Test builds only: a catalogue of the tests' own (small files with the sizes
// and digests the tests computed, served by a loopback hub) in place of the
// real one, whose hosts and digests this build does not know.
#include <vector>

#include "ai/local_ai.h"

namespace tovel::local_ai {

struct TestCatalogue {
    std::vector<CatalogueModel> rows;  // the first is the default model
    DownloadFile archive;
};

// In use until it is called again with null; the catalogue must outlive that.
void use_catalogue_for_test(const TestCatalogue* catalogue);

}  // namespace tovel::local_ai
