#include "audits/benchmark.hpp"

namespace zz::audits {

PresentStore& dxgi_present_store() {
    // Never destroyed: the trace's consumer thread may still run while the process ends.
    static PresentStore* store = new PresentStore();
    return *store;
}

} // namespace zz::audits
