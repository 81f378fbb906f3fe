/*
 * Serializes restore points and deletion results to JSON, checks brace-wrapped ids and reads the
 * JSON answer of the listing script. On this system, list and remove always return an error, and
 * remove first checks its ids. The windows functions build one chain. inner_script wraps
 * list_script or delete_script together with a result path. encode turns that text into a base64
 * command, outer_script embeds it, and the outer text is encoded again for powershell_args.
 * without_bom and parse_list are the steps for reading the result file back.
 */
#include "system/restore_points.hpp"

#include <glib.h>

#include "core/i18n.hpp"
#include "platform/os/text.hpp"

namespace zembrol::restore_points {

Json to_json(const RestorePoint& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["date"] = p.date;
  j["description"] = p.description;
  return j;
}

Json to_json(const RestoreList& l) {
  Json j = Json::object();
  Json points = Json::array();
  for (const auto& p : l.points) points.push_back(to_json(p));
  j["points"] = std::move(points);
  j["used"] = or_null(l.used);
  return j;
}

Json to_json(const DeleteResult& r) {
  Json j = Json::object();
  j["deleted"] = r.deleted;
  j["failed"] = r.failed;
  j["freedBytes"] = r.freedBytes;
  return j;
}

// 38 is the two braces plus 36 inner characters. Each inner character must be a hex digit or a
// dash. Because no quote can pass this check, delete_script can put ids inside single quotes as
// they are.
bool valid_id(std::string_view id) {
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  for (char c : id.substr(1, 36))
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

Result<RestoreList> parse_list(std::string_view text) {
  auto parsed = parse_json(text, false);
  if (!parsed) return fail(parsed.error());
  RestoreList out;
  const Json& doc = *parsed;
  // A JSON value that is not an object gives an empty list rather than an error. Only text that is
  // not JSON at all fails.
  if (!doc.is_object()) return out;
  auto text_of = [](const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto take = [&](const Json& e) {
    if (!e.is_object()) return;
    auto id = e.find("id");
    if (id == e.end() || !id->is_string() || !valid_id(id->get<std::string>())) return;
    out.points.push_back({id->get<std::string>(), text_of(e, "date"), text_of(e, "description")});
  };
  // A single object is taken as a list of one. This matches PowerShell's ConvertTo-Json, which
  // writes a one-element array as a bare object.
  if (auto points = doc.find("points"); points != doc.end()) {
    if (points->is_array())
      for (const auto& e : *points) take(e);
    else if (points->is_object())
      take(*points);
  }
  // A sum of no copies becomes 0 through the script's [int64] cast, and 0 is dropped here, so
  // `used` stays null.
  if (auto used = doc.find("used"); used != doc.end() && used->is_number_unsigned() && used->get<std::uint64_t>() > 0)
    out.used = used->get<std::uint64_t>();
  return out;
}

namespace {

std::string unsupported() {
  return i18n::t("Les points de restauration ne sont pas pris en charge sur ce système.",
                 "Restore points are not supported on this system.");
}

}  // namespace

Result<RestoreList> list() { return fail(unsupported()); }

// The ids are checked before the unsupported answer. An empty list, or one where every id is
// invalid, gets its own message.
Result<DeleteResult> remove(const std::vector<std::string>& ids) {
  bool any = false;
  for (const auto& id : ids) any = any || valid_id(id);
  if (!any)
    return fail(i18n::t("Aucun point de restauration valide à supprimer.", "No valid restore point to delete."));
  return fail(unsupported());
}

namespace windows {

// Invalid UTF-8 is replaced first so that g_utf8_to_utf16 gets valid input. If the conversion
// still fails, the result is empty text.
std::string encode(std::string_view text) {
  std::string utf8 = os::utf8_lossy(text);
  glong units = 0;
  gunichar2* utf16 = g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &units, nullptr);
  if (!utf16) return {};
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(units) * 2);
  // Each UTF-16 unit is written low byte first, which gives little-endian order. For example, "A"
  // becomes bytes 0x41 0x00 and then "QQA=".
  for (glong i = 0; i < units; ++i) {
    bytes.push_back(static_cast<char>(utf16[i] & 0xff));
    bytes.push_back(static_cast<char>(utf16[i] >> 8));
  }
  g_free(utf16);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = b64 ? b64 : "";
  g_free(b64);
  return out;
}

// Each shadow copy is paired with the first restore point created within 10 minutes of it. A copy
// with no such point gets an empty description. The script writes its JSON to $out, which
// inner_script defines.
std::string list_script() {
  return "$points = @(Get-ComputerRestorePoint -ErrorAction SilentlyContinue | ForEach-Object { [pscustomobject]@{ d = "
         "([Management.ManagementDateTimeConverter]::ToDateTime($_.CreationTime)); t = $_.Description } })\n"
         "$items = @(Get-CimInstance Win32_ShadowCopy | Sort-Object InstallDate | ForEach-Object {\n"
         "  $date = $_.InstallDate\n"
         "  $p = $points | Where-Object { [Math]::Abs(($_.d - $date).TotalMinutes) -lt 10 } | Select-Object -First 1\n"
         "  [pscustomobject]@{ id = $_.ID; date = $date.ToString('yyyy-MM-dd HH:mm:ss'); description = if ($p) { $p.t } "
         "else { '' } } })\n"
         "$used = (Get-CimInstance Win32_ShadowStorage | Measure-Object -Property UsedSpace -Sum).Sum\n"
         "[pscustomobject]@{ points = $items; used = [int64]$used } | ConvertTo-Json -Depth 4 -Compress | Set-Content "
         "-Encoding UTF8 -Path $out";
}

// Invalid ids are skipped. If no id is valid, $ids is empty, so no copy matches and nothing is
// removed. "ok" is still written.
std::string delete_script(const std::vector<std::string>& ids) {
  std::string quoted;
  for (const auto& id : ids) {
    if (!valid_id(id)) continue;
    if (!quoted.empty()) quoted += ",";
    quoted += "'" + id + "'";
  }
  return "$ids=@(" + quoted + ")\n" +
         "Get-CimInstance Win32_ShadowCopy | Where-Object { $ids -contains $_.ID } | Remove-CimInstance\n" +
         "'ok' | Set-Content -Path $out";
}

std::string result_file_name(unsigned long pid) { return "zembrol-restore-" + std::to_string(pid) + ".json"; }

std::string inner_script(std::string_view result_path, std::string_view script) {
  std::string escaped;
  // Single quotes are doubled, as a PowerShell single-quoted string needs: a'b becomes a''b.
  for (char c : result_path) {
    escaped.push_back(c);
    if (c == '\'') escaped.push_back('\'');
  }
  return "$ErrorActionPreference='Stop'\n$out='" + escaped + "'\n" + std::string(script);
}

// -Wait keeps this process alive until the elevated one finishes. If Start-Process throws, the
// script exits with 5. The base64 text holds no quote characters, so it can sit inside single
// quotes.
std::string outer_script(std::string_view encoded_inner) {
  return "$ErrorActionPreference='Stop'; try { Start-Process powershell -Verb RunAs -Wait -WindowStyle Hidden "
         "-ArgumentList @('-NoProfile','-ExecutionPolicy','Bypass','-EncodedCommand','" +
         std::string(encoded_inner) + "') } catch { exit 5 }";
}

std::vector<std::string> powershell_args(std::string_view encoded_outer) {
  return {"-NoProfile", "-NonInteractive", "-EncodedCommand", std::string(encoded_outer)};
}

std::string without_bom(std::string_view text) {
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  return std::string(text);
}

}  // namespace windows

}  // namespace zembrol::restore_points
