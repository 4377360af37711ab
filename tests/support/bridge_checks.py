"""What a page's call through the bridge came back with, checked the same way by every
end-to-end suite (the shell on WebKitGTK and the whole player on chromium)."""

REFUSED = "Command {} not allowed by ACL"


class BridgeChecks:
    """Mixed into a unittest.TestCase."""

    def assert_answered(self, result, name):
        """Reached the command itself: neither refused nor unknown."""
        self.assertIn("ok", result, name)
        if not result["ok"]:
            self.assertNotEqual(result["value"], REFUSED.format(name))
            self.assertNotEqual(result["value"], f"Command {name} not found")
            self.assertFalse(result["value"].startswith("thrown:"), result["value"])

    def assert_refused(self, result, name):
        self.assertEqual(result, {"ok": False, "value": REFUSED.format(name)}, name)
