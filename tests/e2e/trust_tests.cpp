// Which pages of the main window the client answers: the service's and those of the secure
// instances it sent the user to with navigate_to_instance. Another site that the main window
// reaches by a link or a redirect gets get_version and page_loaded and nothing else.
#include <gtest/gtest.h>

#include "e2e.hpp"

namespace {

using namespace e2e;
namespace stdfs = std::filesystem;
using nlohmann::json;

// What the other site's page tries, and what it gets as a page the client does not trust.
struct Probe {
  std::string name;
  json args;
  bool answered;  // get_version and page_loaded are open to every page
  json value;
};

std::vector<Probe> probes() {
  return {
      {"write_vault_file", {{"path", "site.txt"}, {"content", "from the site"}}, false, nullptr},
      {"read_vault_file", {{"path", "service.txt"}}, false, nullptr},
      {"list_vault", json::object(), false, nullptr},
      {"create_vault_folder", {{"path", "site"}}, false, nullptr},
      {"delete_vault_entry", {{"path", "service.txt"}}, false, nullptr},
      {"check_for_updates", json::object(), false, nullptr},
      {"navigate_to_instance", {{"url", service_origin() + "/app"}}, false, nullptr},
      {"open_provider_browser", {{"provider", "youtube"}}, false, nullptr},
      {"no_such_command", json::object(), false, nullptr},
      {"get_version", json::object(), true, "0.1.39"},
      {"page_loaded", json::object(), true, nullptr},
  };
}

std::string probe_script(const std::string& key) {
  json calls = json::array();
  for (const auto& p : probes()) calls.push_back({{"name", p.name}, {"args", p.args}});
  return "var calls = " + calls.dump() + ";\n" + R"JS(
    var out = [];
    for (var i = 0; i < calls.length; ++i) out.push(await call(calls[i].name, calls[i].args));
    await report(')JS" +
         key + R"JS(', {origin: location.origin, answers: out});
  )JS";
}

void expect_refused(Service& site, const std::string& key, const Client& c) {
  SCOPED_TRACE(key);
  auto got = wait_report(site, key, 30s);
  ASSERT_TRUE(got) << client_stderr(c);
  EXPECT_EQ((*got)["origin"], youtube_origin());
  auto list = probes();
  ASSERT_EQ((*got)["answers"].size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    json expected =
        list[i].answered
            ? answer_value(list[i].value)
            : answer_error("command " + list[i].name + " is not allowed from " + youtube_origin());
    EXPECT_EQ((*got)["answers"][i], expected) << list[i].name;
  }
}

TEST(Trust, TheServiceAndItsInstancesMayCallOtherSitesOnlyAskTheVersion) {
  Service svc = start_service();
  Service site = start_service(YOUTUBE_ADDRESS);
  page(svc, "/app", "<html><body>app</body></html>");
  // The service's page writes and sends the user to another instance.
  page(svc, "/auth",
       test_page(R"JS(
    await report('service', await call('write_vault_file',
                                       {path: 'service.txt', content: 'from the service'}));
    await call('navigate_to_instance', {url: ')JS" +
                 instance_origin() +
                 R"JS(/instance'});
  )JS"));
  // The instance's page writes and follows a plain link to the video site.
  page(svc, "/instance",
       test_page(R"JS(
    await report('instance', {origin: location.origin, answer: await call('write_vault_file',
                              {path: 'instance.txt', content: 'from the instance'})});
    var a = document.createElement('a');
    a.href = ')JS" +
                 youtube_origin() + R"JS(/watch?v=dQw4w9WgXcQ&via=link';
    document.body.appendChild(a);
    a.click();
  )JS"));
  // The service redirects to the same site.
  route(svc, "/go", [](const Request&) {
    return Response{302,
                    "",
                    "text/plain",
                    {{"Location", youtube_origin() + "/watch?v=dQw4w9WgXcQ&via=redirect"}}};
  });
  route(site, "/watch", [](const Request& r) {
    std::string via = r.query.count("via") ? r.query.at("via") : "";
    if (via == "link")
      return Response{
          200, test_page(probe_script("link") + "location.href = '" + service_origin() + "/go';")};
    return Response{200, test_page(probe_script("redirect"))};
  });

  auto work = fresh_dir("client");
  Client c = start_client({.working_dir = work});
  EXPECT_EQ(wait_report(svc, "service", 30s).value_or(nullptr), answer_value(nullptr))
      << client_stderr(c);
  EXPECT_EQ(wait_report(svc, "instance", 20s).value_or(nullptr),
            (json{{"origin", instance_origin()}, {"answer", answer_value(nullptr)}}))
      << client_stderr(c);
  expect_refused(site, "link", c);
  expect_refused(site, "redirect", c);

  const stdfs::path vault = work / "home" / "QIM" / "vault";
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(vault)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"instance.txt", "service.txt"}));
}

// An instance over plain http is navigated to but not trusted: anyone on its network path could
// call every command. Plain http on loopback is a developer's own instance and is trusted.
TEST(Trust, APlainHttpInstanceIsRefusedTheVaultUnlessItIsOnLoopback) {
  Service svc = start_service();
  Service plain = start_plain_service(SERVICE_ADDRESS);  // the instance's name and the address
  std::string instance = "http://" + instance_origin().substr(std::string("https://").size());
  std::string local = std::string("http://") + SERVICE_ADDRESS;
  auto go = [](const std::string& where) {
    return "await call('navigate_to_instance', {url: '" + where + "'});";
  };
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(go(instance + "/plain")));
  // Back on the service, which sends the user to the developer's instance.
  page(svc, "/again", test_page(go(local + "/dev")));
  page(plain, "/plain",
       test_page(R"JS(
    var write = await call('write_vault_file', {path: 'plain.txt', content: 'from plain http'});
    var list = await call('list_vault');
    var version = await call('get_version');
    await report('plain', {origin: location.origin, write: write, list: list, version: version});
    location.href = ')JS" +
                 service_origin() +
                 R"JS(/again';
  )JS"));
  page(plain, "/dev", test_page(R"JS(
    await report('dev', {origin: location.origin, write: await call('write_vault_file',
                         {path: 'dev.txt', content: 'from loopback'})});
  )JS"));

  ClientOptions options;
  options.working_dir = fresh_dir("client");
  Client c = start_client(options);
  auto got = wait_report(plain, "plain", 30s);
  ASSERT_TRUE(got) << client_stderr(c);
  EXPECT_EQ((*got)["origin"], instance);
  EXPECT_EQ((*got)["write"],
            answer_error("command write_vault_file is not allowed from " + instance));
  EXPECT_EQ((*got)["list"], answer_error("command list_vault is not allowed from " + instance));
  EXPECT_EQ((*got)["version"], answer_value("0.1.39"));
  EXPECT_EQ(wait_report(plain, "dev", 20s).value_or(nullptr),
            (json{{"origin", local}, {"write", answer_value(nullptr)}}))
      << client_stderr(c);

  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(options.working_dir / "home" / "QIM" / "vault"))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"dev.txt"}));
}

}  // namespace
