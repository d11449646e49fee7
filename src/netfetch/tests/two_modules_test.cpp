// Two modules that each link the engine keep a handle of their own, even when
// both are loaded into one process and one of them shuts libcurl down.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "servers.h"

extern "C" {
void* proba_handle();
int proba_startup();
void proba_shutdown();
int proba_get(const char* url, char* out, int size);
void* probb_handle();
int probb_startup();
void probb_shutdown();
int probb_get(const char* url, char* out, int size);
}

TEST(TwoModules, EachModuleHasItsOwnHandle) {
    ASSERT_EQ(proba_startup(), 1);
    ASSERT_EQ(probb_startup(), 1);
    ASSERT_NE(proba_handle(), nullptr);
    ASSERT_NE(probb_handle(), nullptr);
    EXPECT_NE(proba_handle(), probb_handle());
    // nothing of the engine is visible from outside a module
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "g_pHCurl"), nullptr);

    nftest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string url = nginx.Url("/index.html");
    char body[256];
    proba_shutdown();
    EXPECT_EQ(proba_handle(), nullptr);
    ASSERT_NE(probb_handle(), nullptr);
    EXPECT_EQ(probb_get(url.c_str(), body, sizeof body), 200);
    EXPECT_STREQ(body, "<html><body>hello</body></html>\n");
    // an object of a module without handle starts libcurl itself
    EXPECT_EQ(proba_get(url.c_str(), body, sizeof body), 200);
    EXPECT_NE(proba_handle(), nullptr);
    EXPECT_NE(proba_handle(), probb_handle());
    proba_shutdown();
    probb_shutdown();
}
