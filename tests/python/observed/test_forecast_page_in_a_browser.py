"""forecast.html opened in headless Chromium: it loads without a console error, its slider shows each stored
time, and what the browser draws holds the oil.

Skipped where Chromium, its driver or selenium is missing. With PELAGRIN_SAVE_SCREENSHOTS set, the screenshot
also goes to the observed tutorial's picture."""

from __future__ import annotations

import io
import os
import shutil
from pathlib import Path

import numpy as np
import pytest
import xarray as xr
from PIL import Image

from pelagrin_cli.cli import main

webdriver = pytest.importorskip("selenium.webdriver")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
pytestmark = pytest.mark.skipif(not (CHROMIUM and DRIVER), reason="needs chromium and chromium-driver")
TUTORIAL_PICTURE = Path(__file__).resolve().parents[3] / "docs" / "tutorial" / "forecast-page.png"


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=900,760",
                     "--hide-scrollbars"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The driver named outright: selenium would otherwise look for one online. The sanitized runs preload their
    # runtime into Python; the driver and the browser, not built with it, start without.
    unloaded = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    driver = webdriver.Chrome(options=options, service=webdriver.ChromeService(executable_path=DRIVER, env=unloaded))
    yield driver
    driver.quit()


def test_the_page_loads_steps_through_the_stored_times_and_shows_the_oil(tmp_path, capfd, browser):
    out = tmp_path / "out"
    code = main(["run", "--duration", "6h", "--fuel", "300", "--html", "--quiet", "--out", str(out)])
    printed = capfd.readouterr()
    assert code == 0, printed.out + printed.err
    with xr.open_dataset(out / "run.nc") as run:
        stored = [str(t)[:16].replace("T", " ") + " UTC" for t in run.time.values]
    assert len(stored) > 2

    browser.get((out / "forecast.html").as_uri())
    assert browser.execute_script("return document.readyState") == "complete"
    severe = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert severe == []
    # Every picture decoded (an undecodable data: URI logs nothing), the budget's among them.
    decoded = browser.execute_script(
        "return [...document.images].map(image => [image.alt, image.complete && image.naturalWidth > 400]);")
    assert len(decoded) == len(stored) + 1 and all(ok for _, ok in decoded), decoded
    assert decoded[-1][0] == "the budget over time"

    # Each stored time in turn, as a dragged slider sets it: the label and the one frame shown follow.
    shown = browser.execute_script("""
        const slider = document.getElementById('slider');
        return [...Array(Number(slider.max) + 1).keys()].map(index => {
          slider.value = index;
          slider.dispatchEvent(new Event('input'));
          const visible = [...document.querySelectorAll('#frames img')].filter(frame => !frame.hidden);
          return [document.getElementById('when').textContent, visible.map(frame => frame.dataset.time)];
        });""")
    assert shown == [[time, [time]] for time in stored]
    # The buttons step one time back and on, and not past the last.
    for button, index in (("on", -1), ("back", -2), ("on", -1)):
        browser.find_element("id", button).click()
        assert browser.find_element("id", "when").text == stored[index]
    assert [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"] == []

    # What the browser drew of the last frame holds the oil: the colour map's oranges to browns (red well above
    # blue), away from the colour bar at the right of the picture.
    picture = browser.find_element("css selector", "#frames img:not([hidden])")
    browser.execute_script("arguments[0].scrollIntoView()", picture)
    screenshot = browser.get_screenshot_as_png()
    pixels = np.asarray(Image.open(io.BytesIO(screenshot)).convert("RGB")).astype(int)
    box = browser.execute_script("const r = arguments[0].getBoundingClientRect(); "
                                 "return [r.left, r.top, r.right, r.bottom].map(Math.round);", picture)
    left, top, right, bottom = box
    frame = pixels[top:bottom, left:left + int(0.8 * (right - left))]
    oil = (frame[..., 0] - frame[..., 2] > 60) & (frame[..., 1] < 230)
    assert oil.sum() > 50
    if os.environ.get("PELAGRIN_SAVE_SCREENSHOTS"):
        browser.execute_script("window.scrollTo(0, 0)")
        TUTORIAL_PICTURE.write_bytes(browser.get_screenshot_as_png())
