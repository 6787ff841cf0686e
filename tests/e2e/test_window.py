"""The window as the desktop sees it, and the first pages it loads."""

import re
import unittest

from world import SCREEN, TAVELO_E2E_BIN, WM_CLASS, WorldCase, wait_for


class WindowTest(WorldCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        w = cls.world
        cls.host = w.start_host(TAVELO_E2E_BIN)
        cls.window = w.wait_window(pid=cls.host.pid)
        cls.boot = w.page.wait_report("boot")
        cls.index = w.page.wait_report("index")
        # What the window looked like at start, before any test resizes it.
        cls.start_geometry = w.geometry(cls.window)
        cls.start_viewport = w.page.eval("return [innerWidth, innerHeight]")
        cls.props = {name: w.prop(cls.window, name) for name in (
            "WM_CLASS", "_NET_WM_NAME", "_MOTIF_WM_HINTS", "_NET_WM_STATE")}
        cls.icon = w.xprop("-id", str(cls.window), "_NET_WM_ICON")

    def test_opens_400_by_600_in_the_middle_of_the_screen(self):
        width, height = 400, 600
        centre = ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2)
        self.assertEqual(self.start_geometry, (*centre, width, height))
        # No frame: the page gets the whole window.
        self.assertEqual(self.start_viewport, [width, height])

    def test_has_no_decorations(self):
        flags, _functions, decorations = (int(x, 16) for x in self.props["_MOTIF_WM_HINTS"].split(",")[:3])
        self.assertTrue(flags & 2, "the decorations field is set")
        self.assertEqual(decorations, 0)

    def test_is_above_and_in_the_taskbar(self):
        state = self.props["_NET_WM_STATE"] or ""
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", state)

    def test_identity(self):
        self.assertEqual(self.props["_NET_WM_NAME"], '"تافيلو"')
        instance = re.findall(r'"([^"]*)"', self.props["WM_CLASS"])[0]
        self.assertEqual(instance, WM_CLASS)

    def test_has_a_32_pixel_icon(self):
        self.assertIn("Icon (32 x 32)", self.icon)

    def test_cannot_shrink_below_300_by_320_but_can_grow(self):
        w = self.world
        try:
            w.xdotool("windowsize", self.window, 100, 100)
            got = w.wait_geometry(self.window, lambda g: g[2:] == (300, 320))
            self.assertEqual(got[2:], (300, 320))
            w.xdotool("windowsize", self.window, 1000, 900)
            got = w.wait_geometry(self.window, lambda g: g[2:] == (1000, 900))
            self.assertEqual(got[2:], (1000, 900))
            # The page follows, a moment later.
            viewport = []
            try:
                wait_for("the page to follow", lambda: viewport.append(
                    w.page.eval("return [innerWidth, innerHeight]")) or viewport[-1] == [1000, 900], 10)
            except TimeoutError:
                pass
            self.assertEqual(viewport[-1], [1000, 900])
        finally:
            w.xdotool("windowsize", self.window, 400, 600)

    def test_opens_boot_then_hands_over_to_index(self):
        self.assertEqual(self.boot["href"], "tavelo://localhost/boot.html")
        self.assertEqual(self.index["href"], "tavelo://localhost/index.html")
        self.assertLessEqual(self.boot["time"], self.index["time"])
        # Both pages run with the bridge in place before their own scripts.
        self.assertEqual([self.boot["bridge"], self.index["bridge"]], ["object", "object"])
        pages = [r["page"] for r in self.world.page.reports]
        self.assertEqual(pages, ["boot", "index"], "each page loads once")


if __name__ == "__main__":
    unittest.main()
