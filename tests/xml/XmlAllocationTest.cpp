// Makes every allocation of a parse fail in turn: each run must end in a
// clean parse error (or success once the parse needs no more memory), with
// nothing leaked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sidefiles/XMLParser.h"

namespace {
std::atomic<long> g_allocationsUntilFailure{-1};
}

void* operator new(std::size_t size) {
    long left = g_allocationsUntilFailure.load();
    if (left == 0) throw std::bad_alloc();
    if (left > 0) g_allocationsUntilFailure.store(left - 1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(XmlAllocation, FailedAllocationIsAParseError) {
    const char* text =
        "<?xml version=\"1.0\"?><header-metadata a='&amp;'><header><start>1</start><!-- c -->"
        "<stop>2</stop></header><![CDATA[x]]></header-metadata>";
    int failures = 0;
    for (long n = 0;; ++n) {
        CXMLParseResult result;
        g_allocationsUntilFailure = n;
        CXMLElementPtr element = ParseXMLString(text, &result);
        bool reachedFailure = g_allocationsUntilFailure.load() == 0;
        g_allocationsUntilFailure = -1;
        // Trimming arrays may swallow its own failure; everything else must
        // turn into the out-of-memory error.
        if (result.m_iError == XML_ERROR_NONE) {
            EXPECT_FALSE(element.IsEmpty());
        } else {
            ++failures;
            EXPECT_EQ(result.m_iError, XML_ERROR_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_TRUE(element.IsEmpty());
        }
        if (!reachedFailure) break;
        ASSERT_LT(n, 10000);
    }
    EXPECT_GT(failures, 10);
}

}  // namespace
