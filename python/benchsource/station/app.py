"""The station's pages and routes on aiohttp: the station, a run live, the line, the
history, the line's figures, the run's report and exports, and the login; security
headers and access checks on all."""
from __future__ import annotations

import asyncio
import datetime
import shutil
from pathlib import Path
from typing import Any, Awaitable, Callable, Dict, List, Optional, Tuple

import jinja2
from aiohttp import web

from .. import report
from ..line_figures import BUCKETS, KINDS
from ..results import Store, StoreError
from . import figures, history
from .auth import COOKIE, Guard, check_text
from .line import Line
from .runs import Job, Station, Watcher
from .settings import Settings

HERE = Path(__file__).resolve().parent
STATIC = {"station.js": "text/javascript", "station.css": "text/css"}
EXPORTS = {"json": ("application/json", "json"), "junit": ("application/xml", "xml"), "csv": ("text/csv", "csv")}
HEADERS = {
    "Content-Security-Policy": "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'",
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
    "Referrer-Policy": "no-referrer",
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Resource-Policy": "same-origin",
    "Permissions-Policy": "camera=(), microphone=(), geolocation=()",
}
# The report is one self-contained file with its styles inline and nothing to fetch: its
# own policy, which lets it load nothing at all.
REPORT_POLICY = "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'"
# The login page is all a browser gets before it logs in: its icon is inline, so that
# it asks for nothing it is not allowed yet.
LOGIN_POLICY = HEADERS["Content-Security-Policy"] + "; img-src data:"
# The figures page shows its plots as images of data: URLs (SVG with styles of their own,
# which a page that allows no inline style could not show inline).
FIGURES_POLICY = HEADERS["Content-Security-Policy"] + "; img-src 'self' data:"
RANGES = [(10, "all ranges"), (0, "offset voltage only")] + [(n, f"range {n}") for n in range(1, 10)]
RUN_ID = r"{run:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}}"
SSE_PING = 15.0  # seconds between keep-alive comments
LINE_READ_WAIT = 5.0  # seconds the line page waits for the store's runs

Handler = Callable[[web.Request], Awaitable[web.StreamResponse]]


class Context:
    """What every handler shares."""

    def __init__(self, settings: Settings, station: Station, guard: Guard):
        self.settings = settings
        self.station = station
        self.guard = guard
        self.templates = jinja2.Environment(loader=jinja2.FileSystemLoader(HERE / "templates"), autoescape=True,
                                            undefined=jinja2.StrictUndefined)
        self.benchresults = find_benchresults(settings, station.program)
        self.line = Line(settings.store_location)


def find_benchresults(settings: Settings, benchrun: str) -> str:
    """benchresults: as set, else beside benchrun (installed), or in its folder of a build tree, else on PATH."""
    if settings.benchresults:
        return settings.benchresults
    folder = Path(benchrun).parent
    for candidate in (folder / "benchresults", folder / "benchresults" / "benchresults"):
        if candidate.is_file():
            return str(candidate)
    return shutil.which("benchresults") or "benchresults"


def context(request: web.Request) -> Context:
    found: Context = request.app["context"]
    return found


def render(request: web.Request, name: str, status: int = 200, **values: Any) -> web.Response:
    ctx = context(request)
    cookie = request.cookies.get(COOKIE)
    page = ctx.templates.get_template(name).render(
        station=ctx.settings.name, csrf=ctx.guard.csrf(cookie), login=ctx.guard.token is not None, **values)
    return web.Response(text=page, content_type="text/html", charset="utf-8", status=status)


# Middlewares.
@web.middleware
async def headers(request: web.Request, handler: Handler) -> web.StreamResponse:
    try:
        response = await handler(request)
    except web.HTTPException as error:
        response = error
    for name, value in HEADERS.items():
        response.headers.setdefault(name, value)
    response.headers.setdefault("Cache-Control", "no-store")
    if isinstance(response, web.HTTPException):
        raise response
    return response


@web.middleware
async def access(request: web.Request, handler: Handler) -> web.StreamResponse:
    ctx = context(request)
    guard = ctx.guard
    if guard.token is None and request.host not in allowed_hosts(ctx.settings):
        # With no login asked, only the bench machine's own names may reach it (no
        # page of another site through a name that resolves to this machine).
        raise web.HTTPMisdirectedRequest(text="unknown host name\n")
    cookie = request.cookies.get(COOKIE)
    public = request.path == "/login"
    if not public and not guard.allowed(cookie, request.headers.get("Authorization")):
        if request.method == "GET" and "text/html" in request.headers.get("Accept", ""):
            raise web.HTTPSeeOther("/login")  # a browser is shown the login form
        raise web.HTTPUnauthorized(text="login needed: the station's access token, as a cookie or a bearer token\n",
                                   headers={"WWW-Authenticate": 'Bearer realm="benchstation"'})
    if request.method not in ("GET", "HEAD"):
        if request.method != "POST":
            raise web.HTTPMethodNotAllowed(request.method, ["GET", "POST"])
        form = await request.post()
        given = request.headers.get("X-CSRF-Token") or str(form.get("csrf", ""))
        if not guard.csrf_ok(cookie, given):
            raise web.HTTPForbidden(text="the form's CSRF token is missing or wrong: reload the page\n")
    return await handler(request)


def allowed_hosts(settings: Settings) -> List[str]:
    port = settings.port
    return [f"127.0.0.1:{port}", f"localhost:{port}"]


# The station page and its actions.
async def station_page(request: web.Request) -> web.StreamResponse:
    return station_view(request)


def station_view(request: web.Request, status: int = 200, error: str = "", board: Optional[int] = None,
                 form: Optional[Dict[str, str]] = None) -> web.Response:
    station = context(request).station
    return render(request, "station.html", status=status, boards=station.board_states(), ranges=RANGES,
                  error=error, error_board=board, form=form or {})


def plan_of(form: Dict[str, str]) -> Tuple[str, str]:
    """The plan the form asks for, made of our own words and numbers; or why it is refused."""
    kind = form.get("plan", "")
    if kind == "basic":
        return "basic", ""
    if kind == "output":
        number = _number(form.get("range", ""), 0, 10)
        return (f"output:{number}", "") if number is not None else ("", "the range is 0 to 10")
    if kind == "warmup":
        cycles = _number(form.get("cycles", ""), 1, 9999)
        seconds = _number(form.get("seconds", ""), 0, 86400)
        if cycles is None or seconds is None:
            return "", "the warm-up test takes 1 to 9999 cycles of 0 to 86400 seconds"
        return f"warmup:{cycles}:{seconds}", ""
    return "", "choose a plan"


def _number(text: str, low: int, high: int) -> Optional[int]:
    text = text.strip()
    if not text.isdigit() or len(text) > 6 or not low <= int(text) <= high:
        return None
    return int(text)


async def start(request: web.Request) -> web.StreamResponse:
    ctx = context(request)
    board = int(request.match_info["board"])
    form = {key: str(value) for key, value in (await request.post()).items()}
    unit, operator = form.get("unit", ""), form.get("operator", "")
    plan, error = plan_of(form)
    error = check_text(unit, "serial") or check_text(operator, "operator") or error
    if not error:
        try:
            job = ctx.station.start(board, unit, operator, plan)
        except ValueError as refused:
            return station_view(request, 409, str(refused), board, form)
        if request.headers.get("Accept", "").startswith("application/json"):
            return web.json_response(job.summary())
        raise web.HTTPSeeOther("/")
    return station_view(request, 400, error, board, form)


async def abort(request: web.Request) -> web.StreamResponse:
    station = context(request).station
    board = int(request.match_info["board"])
    job = station.last.get(board)
    if job is None or job.state == "done":
        return station_view(request, 409, f"board {board} has no run to abort", board)
    station.abort(job)
    raise web.HTTPSeeOther("/")


async def state(request: web.Request) -> web.StreamResponse:
    return web.json_response(context(request).station.board_states())


# Live streams.
async def stream(request: web.Request, watcher: Watcher,
                 forget: Optional[Callable[[Watcher], None]] = None) -> web.StreamResponse:
    response = web.StreamResponse(headers={"Content-Type": "text/event-stream", "Cache-Control": "no-store",
                                           "X-Accel-Buffering": "no"})
    for name, value in HEADERS.items():
        response.headers[name] = value
    await response.prepare(request)
    station = context(request).station
    try:
        while True:
            try:
                message = await asyncio.wait_for(watcher.queue.get(), SSE_PING)
            except asyncio.TimeoutError:
                await response.write(b": ping\n\n")
                continue
            if message is None:
                break
            # Whatever is waiting goes out in one write.
            parts = [message]
            while not watcher.queue.empty():
                following = watcher.queue.get_nowait()
                if following is None:
                    watcher.queue.put_nowait(None)
                    break
                parts.append(following)
            await response.write("".join(parts).encode("utf-8", "surrogateescape"))
    except ConnectionResetError:
        pass  # the browser went away; the run goes on
    finally:
        (forget or station.forget)(watcher)
    return response


async def station_events(request: web.Request) -> web.StreamResponse:
    return await stream(request, context(request).station.watch_station())


def job_of(request: web.Request) -> Job:
    job = context(request).station.jobs.get(request.match_info["job"])
    if job is None:
        raise web.HTTPNotFound(text="no such run at this station (the history has the finished ones)\n")
    return job


async def job_page(request: web.Request) -> web.StreamResponse:
    job = job_of(request)
    return render(request, "run.html", job=job.summary(), console="\n".join(job.console))


async def job_events(request: web.Request) -> web.StreamResponse:
    return await stream(request, context(request).station.watch_job(job_of(request)))


# The line of stations on the store's server.
async def line_page(request: web.Request) -> web.StreamResponse:
    line = context(request).line
    try:
        await asyncio.wait_for(asyncio.shield(line.refresh()), LINE_READ_WAIT)
    except asyncio.TimeoutError:
        pass  # a server slow to answer: the page shows what was heard, the stream the rest
    return render(request, "line.html", enabled=line.enabled, stations=line.states())


async def line_events(request: web.Request) -> web.StreamResponse:
    line = context(request).line
    if not line.enabled:
        raise web.HTTPNotFound(text="the line needs a postgresql:// store\n")
    return await stream(request, line.watch(), line.forget)


# The line's figures, from benchresults as the line report has them.
async def figures_page(request: web.Request) -> web.StreamResponse:
    ctx = context(request)
    choice, error = figures.choice_of(request.query, datetime.datetime.now(datetime.timezone.utc).date())
    shown, nothing = None, ""
    if not error:
        shown, nothing = await asyncio.get_running_loop().run_in_executor(
            None, figures.figures_body, ctx.benchresults, ctx.settings.store_location, choice)
    response = render(request, "figures.html", status=400 if error else 200, choice=choice, error=error,
                      nothing=nothing, figures=shown, kinds=KINDS, buckets=BUCKETS)
    response.headers["Content-Security-Policy"] = FIGURES_POLICY
    return response


# The store: history, report, exports.
async def history_page(request: web.Request) -> web.StreamResponse:
    ctx = context(request)
    query = request.query
    page_text = query.get("page", "1")
    filters = history.Filters(unit=query.get("unit", ""), station=query.get("station", ""),
                              day=query.get("day", ""), page=int(page_text) if page_text.isdigit() else 1)
    if filters.day and history.parse_day(filters.day) is None:
        filters.day = ""
    page = await asyncio.get_running_loop().run_in_executor(None, history.read, ctx.settings.store_location, filters)
    return render(request, "history.html", page=page, filters=filters)


def _report(location: str, run_id: str) -> Optional[str]:
    try:
        with Store(location) as store:
            return report.build(store, run_id=run_id)[0]
    except (StoreError, KeyError):
        return None


async def run_report(request: web.Request) -> web.StreamResponse:
    run_id = request.match_info["run"]
    page = await asyncio.get_running_loop().run_in_executor(None, _report, context(request).settings.store_location,
                                                            run_id)
    if page is None:
        raise web.HTTPNotFound(text="no such run in the store\n")
    response = web.Response(text=page, content_type="text/html", charset="utf-8")
    response.headers["Content-Security-Policy"] = REPORT_POLICY
    return response


async def run_export(request: web.Request) -> web.StreamResponse:
    ctx = context(request)
    run_id, kind = request.match_info["run"], request.match_info["format"]
    content_type, extension = EXPORTS[kind]
    process = await asyncio.create_subprocess_exec(
        ctx.benchresults, "--store", ctx.settings.store_location, "export", run_id, "--format", kind,
        stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
    output, errors = await process.communicate()
    if process.returncode not in (0, 1):
        raise web.HTTPNotFound(text=errors.decode("utf-8", "replace"))
    return web.Response(body=output, content_type=content_type, charset="utf-8",
                        headers={"Content-Disposition": f'attachment; filename="run-{run_id}.{extension}"'})


async def static(request: web.Request) -> web.StreamResponse:
    name = request.match_info["name"]
    return web.Response(body=(HERE / "static" / name).read_bytes(), content_type=STATIC[name], charset="utf-8")


async def no_icon(request: web.Request) -> web.StreamResponse:
    return web.Response(status=204)


# Login.
def login_view(request: web.Request, status: int, error: str) -> web.Response:
    response = render(request, "login.html", status=status, error=error)
    response.headers["Content-Security-Policy"] = LOGIN_POLICY
    return response


async def login_page(request: web.Request) -> web.StreamResponse:
    if context(request).guard.token is None:
        raise web.HTTPSeeOther("/")
    return login_view(request, 200, "")


async def login(request: web.Request) -> web.StreamResponse:
    guard = context(request).guard
    form = await request.post()
    if not guard.login(str(form.get("token", ""))):
        return login_view(request, 401, "That is not the station's access token.")
    response = web.HTTPSeeOther("/")
    response.set_cookie(COOKIE, guard.cookie_value, httponly=True, samesite="Strict", path="/",
                        secure=request.secure)
    raise response


async def logout(request: web.Request) -> web.StreamResponse:
    response = web.HTTPSeeOther("/login")
    response.del_cookie(COOKIE, path="/")
    raise response


def make_app(settings: Settings, station: Station, guard: Guard) -> web.Application:
    app = web.Application(middlewares=[headers, access], client_max_size=64 * 1024)
    app["context"] = Context(settings, station, guard)
    app.router.add_get("/", station_page)
    app.router.add_get("/api/state", state)
    app.router.add_get("/events", station_events)
    app.router.add_post(r"/boards/{board:\d{1,2}}/start", start)
    app.router.add_post(r"/boards/{board:\d{1,2}}/abort", abort)
    app.router.add_get(r"/jobs/{job:[0-9a-f]{16}}", job_page)
    app.router.add_get(r"/jobs/{job:[0-9a-f]{16}}/events", job_events)
    app.router.add_get("/line", line_page)
    app.router.add_get("/line/events", line_events)
    app.router.add_get("/history", history_page)
    app.router.add_get("/figures", figures_page)
    app.router.add_get(f"/runs/{RUN_ID}/report", run_report)
    app.router.add_get(f"/runs/{RUN_ID}/export/{{format:json|junit|csv}}", run_export)
    app.router.add_get("/static/{name:station\\.js|station\\.css}", static)
    app.router.add_get("/favicon.ico", no_icon)
    app.router.add_get("/login", login_page)
    app.router.add_post("/login", login)
    app.router.add_post("/logout", logout)

    line = app["context"].line

    async def begin(app: web.Application) -> None:
        station.begin()
        line.begin()

    async def end(app: web.Application) -> None:
        await line.stop()
        await station.stop()

    app.on_startup.append(begin)
    app.on_shutdown.append(end)
    return app
