// The WebDAV server of the browser suites: the shared Apache starter of tests/servers, and the
// sync settings that point a vault at it.

export { ApacheDav, DAV_PASSWORD, DAV_USER } from "../../tests/servers/apache_dav.mjs";

// A vault's sync settings for the test server, as the sync dialog would store them.
export function davConfig(dav, change = {}) {
  return {
    enabled: true,
    provider: "webdav",
    auto_sync_on_open: false,
    auto_sync_on_save: true,
    sync_attachments: false,
    auto_sync_interval_min: 0,
    webdav_preset: "custom",
    webdav_url: dav.davUrl,
    webdav_remote_dir: "/Lumaret",
    webdav_username: "tester",
    webdav_password: "s3cret pass",
    e2e_enabled: false,
    e2e_passphrase: "",
    git_remote_url: "",
    git_branch: "main",
    git_username: "",
    git_token: "",
    git_author_name: "Lumaret",
    git_author_email: "lumaret@localhost",
    ...change,
  };
}
