// The demo center's map page. The station drives it through the global functions defined at the
// end of this file; every argument arrives as text.
//
// Positions are Bessel KATEC plane metres (X easting, Y northing). They are converted to WGS84 for
// drawing, and the centre goes back out in the same form, rounded to whole metres, so a position the
// station hands in comes back unchanged.
//
// Lists (setAllMarkerMan, setAllMarkerHouse, removeAll*): values each followed by "|", in the same
// order in every list of one call; an empty value keeps its place. Items without a key or without a
// valid position (a number greater than 0 in X and Y) are skipped. setAllMarker* replaces the whole
// layer with the listed markers; removeAllMarker* removes the listed keys.
//
// Polygon text (setPolygon): points separated by ";", each point "X,Y" in KATEC metres, for example
// "309000,552000;310500,552000;310500,553200". Blanks around numbers are allowed and a trailing ";"
// is ignored. Fewer than three valid points draw nothing (and remove the polygon shown before).
//
// Further functions mark what a dispatcher watches (docs/map-page.md): setStaleMan dims the listed
// riders whose positions are old, setFollowMan rings the followed rider, takeMapMoved tells whether
// the operator has moved the map since it was last asked, setNearMarks rings a shop and its nearest
// riders, setTrailMan / removeTrailMan draw and remove the fading line of where a rider has been, and
// fitPoints shows a set of points at once (a shop and its nearest riders).
//
// Labels are drawn as text. The only markup they may carry is a coloured count such as
// <font color="red">(3)</font>; anything else is shown literally, never handed to the HTML parser.
//
// Markers and labels are painted on one canvas: one DOM element per marker does not scale to tens of
// thousands of shops. Labels are painted only when few enough markers are in view to read them.
//
// Under the grid lies the land: land.json beside this file, the coast of the peninsula and its
// neighbours as GeoJSON (WGS84 degrees), cut to a box at build time. It is fetched once; until it has
// arrived, or when it cannot be had, the map is drawn without it.
(function () {
    'use strict';

    // ---- Bessel KATEC <-> WGS84 -------------------------------------------------------------

    function ellipsoid(a, b, ordinal) {
        var es = 1 - (b / a) * (b / a);
        return {
            a: a,
            b: b,
            ordinal: ordinal,
            es: es,
            ep2: es / (1 - es),
            e0: 1 - 0.25 * es * (1 + (es / 16) * (3 + 1.25 * es)),
            e1: 0.375 * es * (1 + 0.25 * es * (1 + 0.46875 * es)),
            e2: 0.05859375 * es * es * (1 + 0.75 * es),
            e3: (35 / 3072) * es * es * es,
        };
    }
    var BESSEL = ellipsoid(6377397.155, 6356078.96325, 0);
    var WGS84 = ellipsoid(6378137.0, 6356752.3142, 1);
    var KATEC = { lon0: 2.23402144255274, lat0: 0.663225115757845, k: 0.9999, fe: 400000, fn: 600000 };
    var DEG = 180 / Math.PI;

    function meridianArc(el, phi) {
        return el.a * (el.e0 * phi - el.e1 * Math.sin(2 * phi) + el.e2 * Math.sin(4 * phi) - el.e3 * Math.sin(6 * phi));
    }
    var ML0 = meridianArc(BESSEL, KATEC.lat0);

    function katecToGeo(x, y) {
        var el = BESSEL;
        var xp = x - KATEC.fe;
        var yp = y - KATEC.fn;
        var mu = (yp / KATEC.k + ML0) / el.a;
        var phi = mu;
        for (var i = 0; i < 20; i++) {
            var d = (mu + el.e1 * Math.sin(2 * phi) - el.e2 * Math.sin(4 * phi) + el.e3 * Math.sin(6 * phi)) / el.e0 - phi;
            phi += d;
            if (Math.abs(d) <= 1e-12) {
                break;
            }
        }
        var sinp = Math.sin(phi);
        var cosp = Math.cos(phi);
        var tanp = Math.tan(phi);
        var c = el.ep2 * cosp * cosp;
        var t = tanp * tanp;
        var w = 1 - el.es * sinp * sinp;
        var n = el.a / Math.sqrt(w);
        var r = (n * (1 - el.es)) / w;
        var dd = xp / (n * KATEC.k);
        var d2 = dd * dd;
        var lat =
            phi -
            ((n * tanp * d2) / r) *
                (0.5 - (d2 / 24) * (5 + 3 * t + 10 * c - 4 * c * c - 9 * el.ep2 - (d2 / 30) * (61 + 90 * t + 298 * c + 45 * t * t - 252 * el.ep2 - 3 * c * c)));
        var lon = KATEC.lon0 + (dd * (1 - (d2 / 6) * (1 + 2 * t + c - (d2 / 20) * (5 - 2 * c + 28 * t - 3 * c * c + 8 * el.ep2 + 24 * t * t)))) / cosp;
        return { lon: lon, lat: lat };
    }

    function geoToKatec(lon, lat) {
        var el = BESSEL;
        var sinp = Math.sin(lat);
        var cosp = Math.cos(lat);
        var tanp = Math.tan(lat);
        var a = cosp * (lon - KATEC.lon0);
        var a2 = a * a;
        var c = el.ep2 * cosp * cosp;
        var t = tanp * tanp;
        var n = el.a / Math.sqrt(1 - el.es * sinp * sinp);
        var m = meridianArc(el, lat);
        var x = KATEC.k * n * a * (1 + (a2 / 6) * (1 - t + c + (a2 / 20) * (5 - 18 * t + t * t + 72 * c - 58 * el.ep2))) + KATEC.fe;
        var y =
            KATEC.k *
                (m - ML0 + n * tanp * a2 * (0.5 + (a2 / 24) * (5 - t + 9 * c + 4 * c * c + (a2 / 30) * (61 - 58 * t + t * t + 600 * c - 330 * el.ep2)))) +
            KATEC.fn;
        return { x: x, y: y };
    }

    // Standard Molodensky shift (height 0). One step from Bessel (ordinal 0) to WGS84 (ordinal 1) moves
    // by (-128, 481, 664) metres; the opposite direction by (128, -481, -664).
    function molodensky(lon, lat, src, dst) {
        var s = src.ordinal - dst.ordinal;
        var dx = s * 128;
        var dy = s * -481;
        var dz = s * -664;
        var tt = src.b / src.a;
        var es = 1 - tt * tt;
        var da = dst.a - src.a;
        var df = src.b / src.a - dst.b / dst.a;
        var sinp = Math.sin(lat);
        var cosp = Math.cos(lat);
        var sinl = Math.sin(lon);
        var cosl = Math.cos(lon);
        var w = 1 - es * sinp * sinp;
        var rn = src.a / Math.sqrt(w);
        var rm = (src.a * (1 - es)) / Math.pow(w, 1.5);
        var dlat =
            (-dx * sinp * cosl - dy * sinp * sinl + dz * cosp + (da * rn * es * sinp * cosp) / src.a + df * (rm / tt + rn * tt) * sinp * cosp) / rm;
        var dlon = (-dx * sinl + dy * cosl) / (rn * cosp);
        return { lon: lon + dlon, lat: lat + dlat };
    }

    function katecToLatLng(x, y) {
        var g = katecToGeo(x, y);
        var w = molodensky(g.lon, g.lat, BESSEL, WGS84);
        return L.latLng(w.lat * DEG, w.lon * DEG);
    }

    function latLngToKatec(lat, lng) {
        var b = molodensky(lng / DEG, lat / DEG, WGS84, BESSEL);
        return geoToKatec(b.lon, b.lat);
    }

    // ---- values from the station ------------------------------------------------------------

    function text(v) {
        return v === undefined || v === null ? '' : String(v);
    }

    // A position value: a number greater than 0, else null.
    function coordinate(v) {
        // Plain digits, the form the station sends, need neither the trim nor the pattern.
        if (typeof v === 'string' && v.length > 0 && v.length < 16) {
            var n0 = 0;
            for (var i = 0; i < v.length; i++) {
                var c = v.charCodeAt(i) - 48;
                if (c < 0 || c > 9) {
                    break;
                }
                n0 = n0 * 10 + c;
            }
            if (i === v.length) {
                return n0 > 0 ? n0 : null;
            }
        }
        var s = text(v).trim();
        if (s === '' || !/^[+]?(\d+(\.\d*)?|\.\d+)$/.test(s)) {
            return null;
        }
        var n = Number(s);
        return isFinite(n) && n > 0 ? n : null;
    }

    // "a|b||c|" -> ["a", "b", "", "c"]: each value is followed by "|"; an unterminated tail still counts.
    function splitList(v) {
        var s = text(v);
        if (s === '') {
            return [];
        }
        var items = s.split('|');
        if (items[items.length - 1] === '') {
            items.pop();
        }
        return items;
    }

    // Label text in drawable pieces: [{text, color}]. Only <font color="...">...</font> with plain
    // text inside becomes coloured; everything else stays literal text.
    var FONT_RE = /<font\s+color\s*=\s*(["']?)(red|blue|green|black|#[0-9a-f]{3}|#[0-9a-f]{6})\1\s*>([^<]*)<\/font>/gi;
    function labelPieces(label) {
        var s = text(label);
        if (!/[<\r\n\u2028\u2029]/.test(s)) {
            return s === '' ? [] : [{ text: s, color: null }];
        }
        var pieces = [];
        var last = 0;
        var m;
        FONT_RE.lastIndex = 0;
        while ((m = FONT_RE.exec(s)) !== null) {
            if (m.index > last) {
                pieces.push({ text: s.slice(last, m.index), color: null });
            }
            pieces.push({ text: m[3], color: m[2].toLowerCase() });
            last = FONT_RE.lastIndex;
        }
        if (last < s.length) {
            pieces.push({ text: s.slice(last), color: null });
        }
        // Line breaks would only garble a one-line label.
        for (var i = 0; i < pieces.length; i++) {
            pieces[i].text = pieces[i].text.replace(/[\r\n\u2028\u2029]+/g, ' ');
        }
        return pieces;
    }

    // ---- page state --------------------------------------------------------------------------

    var riders = new Map(); // phone -> marker
    var shops = new Map(); // shop id -> marker
    var shopArrays = null; // packed positions of the shops for painting, rebuilt when shops change
    var center = { x: 0, y: 0, key: '', label: '' };
    // The marker last centred on ({layer: 'rider' | 'shop', key}): its ring and name are drawn where
    // that marker is now, and go with it.
    var focus = null;
    var polygon = null;
    var polygonError = '';
    var drawCount = 0;
    var lastDrawMs = 0;
    var programmatic = false;
    var staleRiders = new Set(); // keys of riders whose positions are old, until their marker changes
    var followKey = ''; // the rider the station follows
    var mapMoved = false; // the operator moved the map since takeMapMoved last answered
    var nearShop = ''; // the shop ringed with its nearest riders
    var nearRiders = []; // keys of the ringed riders, nearest first
    var trails = new Map(); // rider key -> {xs, ys, ages, proj: [[px, py, age]]}
    var ringsDrawn = 0; // rings painted by the last draw
    var trailSegmentsDrawn = 0; // line pieces painted by the last draw

    var TRAIL_LIMIT = 200; // points kept of one trail; the station sends at most 50
    var TRAIL_FADE_SECONDS = 600; // a point this old is drawn faintest

    var LABEL_LIMIT = 1500; // labels are painted only when at most this many markers are in view

    // The looks of the marks, in one place: the drawing reads them, and __looks() hands them to
    // whoever explains them (the station's legend is checked against them).
    var LOOKS = {
        rider: { fill: '#1565c0', stroke: '#ffffff', radius: 6 },
        staleRider: { fill: 'rgba(21, 101, 192, 0.3)', stroke: 'rgba(255, 255, 255, 0.5)', labelAlpha: 0.45 },
        shop: { fill: '#2e7d32', stroke: '#ffffff', size: 8 },
        selected: { color: '#e65100', radius: 11, width: 3 },
        followed: { color: '#2e7d32', radii: [10, 14], width: 2, text: '따라가기' },
        nearest: { color: '#ad1457', radius: 11, width: 2, firstWidth: 3, shopRadius: 12 },
        trail: { color: '#6a1b9a' },
        label: { color: '#202020' },
    };

    function project(latlng) {
        return L.CRS.EPSG3857.latLngToPoint(latlng, 0);
    }

    // Markers are placed by interpolating between the projected corners of 250 m cells of the KATEC
    // grid, each corner converted once: inside such a cell the projection bends by a few millimetres,
    // far below a pixel at the closest zoom, and a moving rider then costs a few multiplications
    // instead of the full conversion. Positions outside any plausible grid are converted directly.
    var CELL = 250;
    var CELL_LIMIT = 1e7 / CELL; // cell indices in each direction
    var MAX_NODES = 200000; // the corner cache starts afresh beyond this
    var nodes = new Map(); // ix * CELL_LIMIT + iy -> [px, py]

    function projectedNode(ix, iy) {
        var key = ix * CELL_LIMIT + iy;
        var n = nodes.get(key);
        if (n === undefined) {
            if (nodes.size >= MAX_NODES) {
                nodes.clear();
            }
            var p = project(katecToLatLng(ix * CELL, iy * CELL));
            n = [p.x, p.y];
            nodes.set(key, n);
        }
        return n;
    }

    // The page's projection at zoom 0 of a KATEC point, as {x, y}.
    function projectKatec(x, y) {
        var gx = x / CELL;
        var gy = y / CELL;
        var ix = Math.floor(gx);
        var iy = Math.floor(gy);
        if (!(ix >= 0 && iy >= 0 && ix < CELL_LIMIT - 1 && iy < CELL_LIMIT - 1)) {
            return project(katecToLatLng(x, y));
        }
        var fx = gx - ix;
        var fy = gy - iy;
        var a = projectedNode(ix, iy);
        var b = projectedNode(ix + 1, iy);
        var c = projectedNode(ix, iy + 1);
        var d = projectedNode(ix + 1, iy + 1);
        var w00 = (1 - fx) * (1 - fy);
        var w10 = fx * (1 - fy);
        var w01 = (1 - fx) * fy;
        var w11 = fx * fy;
        return { x: a[0] * w00 + b[0] * w10 + c[0] * w01 + d[0] * w11, y: a[1] * w00 + b[1] * w10 + c[1] * w01 + d[1] * w11 };
    }

    function makeMarker(key, xText, yText, x, y, label) {
        var p = projectKatec(x, y);
        return { key: key, x: xText, y: yText, px: p.x, py: p.y, label: label, pieces: labelPieces(label) };
    }

    // Moves a marker already shown; its label is read again only when it changed.
    function moveMarker(m, xText, yText, x, y, label) {
        if (m.x !== xText || m.y !== yText) {
            var p = projectKatec(x, y);
            m.x = xText;
            m.y = yText;
            m.px = p.x;
            m.py = p.y;
        }
        if (m.label !== label) {
            m.label = label;
            m.pieces = labelPieces(label);
        }
    }

    function readList(xs, ys, keys, labels, target) {
        var kx = splitList(xs);
        var ky = splitList(ys);
        var kk = splitList(keys);
        var kl = splitList(labels);
        for (var i = 0; i < kk.length; i++) {
            var key = kk[i];
            var x = coordinate(kx[i]);
            var y = coordinate(ky[i]);
            if (key === '' || x === null || y === null) {
                continue;
            }
            target.set(key, makeMarker(key, text(kx[i]), text(ky[i]), x, y, text(kl[i])));
        }
    }

    function removeList(keys, target) {
        var kk = splitList(keys);
        for (var i = 0; i < kk.length; i++) {
            target.delete(kk[i]);
        }
    }

    function parsePolygon(v) {
        var s = text(v).trim();
        var points = [];
        var bad = 0;
        var parts = s === '' ? [] : s.split(';');
        for (var i = 0; i < parts.length; i++) {
            if (parts[i].trim() === '') {
                continue;
            }
            var xy = parts[i].split(',');
            var x = xy.length === 2 ? coordinate(xy[0]) : null;
            var y = xy.length === 2 ? coordinate(xy[1]) : null;
            if (x === null || y === null) {
                bad++;
                continue;
            }
            points.push([x, y]);
        }
        if (points.length < 3) {
            return { points: null, error: 'polygon needs at least three points "X,Y;X,Y;X,Y"' };
        }
        return { points: points, error: bad ? bad + ' malformed point(s) skipped' : '' };
    }

    // ---- the map -----------------------------------------------------------------------------

    var map = L.map('map', {
        zoomAnimation: false,
        fadeAnimation: false,
        markerZoomAnimation: false,
        trackResize: false,
        attributionControl: false,
        minZoom: 5,
        maxZoom: 19,
    });
    L.control.scale({ imperial: false, maxWidth: 150 }).addTo(map);

    var canvas = document.createElement('canvas');
    canvas.className = 'tw-canvas';
    map.getContainer().appendChild(canvas);
    var ctx = canvas.getContext('2d');

    function centerLatLng() {
        return katecToLatLng(center.x, center.y);
    }

    function showCenter(zoom) {
        programmatic = true;
        try {
            map.setView(centerLatLng(), zoom === undefined ? map.getZoom() : zoom, { animate: false });
        } finally {
            programmatic = false;
        }
        requestDraw();
    }

    // The operator moved the map: its centre becomes the page's centre.
    map.on('moveend', function () {
        if (programmatic) {
            return;
        }
        // A zoom about the centre is no move; a centre off by a pixel or two is rounding.
        var before = map.latLngToContainerPoint(centerLatLng());
        var size = map.getSize();
        if (Math.abs(before.x - size.x / 2) >= 2 || Math.abs(before.y - size.y / 2) >= 2) {
            mapMoved = true;
        }
        var c = map.getCenter();
        var k = latLngToKatec(c.lat, c.lng);
        center = { x: k.x, y: k.y, key: '', label: '' };
    });
    map.on('dragstart', function () {
        mapMoved = true;
    });
    map.on('move zoom viewreset resize', function () {
        requestDraw();
    });

    // Keep the centre where it is when the page changes size (Leaflet's own handling would shift it by
    // rounded pixels).
    function fitSize() {
        programmatic = true;
        try {
            map.invalidateSize({ pan: false, animate: false });
        } finally {
            programmatic = false;
        }
        showCenter();
    }
    window.addEventListener('resize', fitSize);

    // ---- land -------------------------------------------------------------------------------

    // Rings in the page's projection at zoom 0, each with its bounds and, per point, which edges of
    // the cut box it lies on: a step between two points on the same box edge is where the land was
    // cut, not coast, and is filled but never stroked.
    var land = { rings: [], points: 0, countries: 0, loaded: false, error: '' };
    var landCache = null; // paths for one zoom and a region around the view

    function readLand(json) {
        var box = Array.isArray(json.bbox) && json.bbox.length === 4 ? json.bbox : null;
        var rings = [];
        var points = 0;
        var features = Array.isArray(json.features) ? json.features : [];
        features.forEach(function (f) {
            var g = f && f.geometry;
            if (!g || (g.type !== 'Polygon' && g.type !== 'MultiPolygon')) {
                return;
            }
            (g.type === 'Polygon' ? [g.coordinates] : g.coordinates).forEach(function (polygon) {
                polygon.forEach(function (ring) {
                    // GeoJSON repeats the first point at the end; paths close themselves.
                    var n = ring.length - 1;
                    if (n < 3) {
                        return;
                    }
                    var r = { px: new Float64Array(n), py: new Float64Array(n), edge: new Uint8Array(n), minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
                    for (var i = 0; i < n; i++) {
                        var lon = ring[i][0];
                        var lat = ring[i][1];
                        var p = project(L.latLng(lat, lon));
                        r.px[i] = p.x;
                        r.py[i] = p.y;
                        if (box) {
                            r.edge[i] = (lon === box[0] ? 1 : 0) | (lat === box[1] ? 2 : 0) | (lon === box[2] ? 4 : 0) | (lat === box[3] ? 8 : 0);
                        }
                        r.minX = Math.min(r.minX, p.x);
                        r.minY = Math.min(r.minY, p.y);
                        r.maxX = Math.max(r.maxX, p.x);
                        r.maxY = Math.max(r.maxY, p.y);
                    }
                    rings.push(r);
                    points += n;
                });
            });
        });
        land = { rings: rings, points: points, countries: features.length, loaded: true, error: '' };
        landCache = null;
    }

    // The fill and the coast as paths in pixels relative to the view's origin when they were built,
    // holding only rings that reach a region one view size around the view, with points closer than
    // half a pixel to the last one left out. They serve every frame until the zoom changes or the
    // view leaves that region. Measured from a point by the view, the coordinates on screen stay
    // small, so the canvas's single precision is enough at any zoom.
    function landPaths(v) {
        var c = landCache;
        if (c && c.scale === v.scale && v.ox >= c.x0 && v.oy >= c.y0 && v.ox + v.w <= c.x1 && v.oy + v.h <= c.y1) {
            return c;
        }
        var m = Math.max(v.w, v.h);
        c = { scale: v.scale, bx: v.ox, by: v.oy, x0: v.ox - m, y0: v.oy - m, x1: v.ox + v.w + m, y1: v.oy + v.h + m, fill: new Path2D(), coast: new Path2D() };
        var s = v.scale;
        for (var k = 0; k < land.rings.length; k++) {
            var r = land.rings[k];
            if (r.maxX * s < c.x0 || r.minX * s > c.x1 || r.maxY * s < c.y0 || r.minY * s > c.y1) {
                continue;
            }
            var n = r.px.length;
            var lx = r.px[0] * s - c.bx;
            var ly = r.py[0] * s - c.by;
            var le = r.edge[0];
            c.fill.moveTo(lx, ly);
            c.coast.moveTo(lx, ly);
            for (var i = 1; i <= n; i++) {
                var j = i === n ? 0 : i; // the closing step back to the first point
                var x = r.px[j] * s - c.bx;
                var y = r.py[j] * s - c.by;
                if (j !== 0 && Math.abs(x - lx) < 0.5 && Math.abs(y - ly) < 0.5) {
                    continue;
                }
                c.fill.lineTo(x, y);
                if (le & r.edge[j]) {
                    c.coast.moveTo(x, y);
                } else {
                    c.coast.lineTo(x, y);
                }
                lx = x;
                ly = y;
                le = r.edge[j];
            }
            c.fill.closePath();
        }
        landCache = c;
        return c;
    }

    function drawLand(v) {
        if (!land.rings.length) {
            return;
        }
        var c = landPaths(v);
        ctx.save();
        ctx.translate(c.bx - v.ox, c.by - v.oy);
        ctx.fillStyle = LAND_FILL;
        ctx.fill(c.fill, 'nonzero');
        ctx.lineWidth = 1;
        ctx.strokeStyle = COAST;
        ctx.stroke(c.coast);
        ctx.restore();
    }

    // Whether a point (zoom-0 pixels) is on land as drawn: outer rings run one way and holes the
    // other, so a nonzero winding number is land.
    function onLand(p) {
        var wind = 0;
        for (var k = 0; k < land.rings.length; k++) {
            var r = land.rings[k];
            if (p.x < r.minX || p.x > r.maxX || p.y < r.minY || p.y > r.maxY) {
                continue;
            }
            var n = r.px.length;
            for (var i = 0, j = n - 1; i < n; j = i++) {
                var ay = r.py[j];
                var by = r.py[i];
                if (ay <= p.y !== by <= p.y) {
                    var cross = (r.px[i] - r.px[j]) * (p.y - ay) - (p.x - r.px[j]) * (by - ay);
                    wind += by > ay ? (cross > 0 ? 1 : 0) : cross < 0 ? -1 : 0;
                }
            }
        }
        return wind !== 0;
    }

    function loadLand() {
        fetch('/map/land.json')
            .then(function (response) {
                if (!response.ok) {
                    throw new Error('land.json: HTTP ' + response.status);
                }
                return response.json();
            })
            .then(function (json) {
                readLand(json);
                requestDraw();
            })
            .catch(function (e) {
                land.error = String(e && e.message ? e.message : e);
            });
    }

    // ---- painting ----------------------------------------------------------------------------

    var drawPending = false;
    function requestDraw() {
        if (drawPending) {
            return;
        }
        drawPending = true;
        var done = false;
        function run() {
            if (done) {
                return;
            }
            done = true;
            drawPending = false;
            draw();
        }
        window.requestAnimationFrame(run);
        // A hidden page gets no animation frames; paint anyway so its state stays drawn.
        window.setTimeout(run, 100);
    }

    function buildShopArrays() {
        var n = shops.size;
        var px = new Float64Array(n);
        var py = new Float64Array(n);
        var list = new Array(n);
        var i = 0;
        shops.forEach(function (m) {
            px[i] = m.px;
            py[i] = m.py;
            list[i] = m;
            i++;
        });
        shopArrays = { px: px, py: py, list: list };
    }

    function view() {
        var size = map.getSize();
        var zoom = map.getZoom();
        var scale = Math.pow(2, zoom);
        var origin = map.containerPointToLayerPoint([0, 0]).add(map.getPixelOrigin());
        return { w: size.x, h: size.y, scale: scale, ox: origin.x, oy: origin.y };
    }

    var LAND_FILL = '#f4f1e6';
    var COAST = 'rgba(96, 122, 140, 0.9)';

    var GRID_STEPS = [50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000];

    function drawGrid(v) {
        var corners = [
            map.containerPointToLatLng([0, 0]),
            map.containerPointToLatLng([v.w, 0]),
            map.containerPointToLatLng([0, v.h]),
            map.containerPointToLatLng([v.w, v.h]),
        ].map(function (ll) {
            return latLngToKatec(ll.lat, ll.lng);
        });
        var minX = Math.min.apply(null, corners.map((c) => c.x));
        var maxX = Math.max.apply(null, corners.map((c) => c.x));
        var minY = Math.min.apply(null, corners.map((c) => c.y));
        var maxY = Math.max.apply(null, corners.map((c) => c.y));
        var metresPerPixel = (maxX - minX) / Math.max(v.w, 1);
        var step = GRID_STEPS[GRID_STEPS.length - 1];
        for (var i = 0; i < GRID_STEPS.length; i++) {
            if (GRID_STEPS[i] / metresPerPixel >= 90) {
                step = GRID_STEPS[i];
                break;
            }
        }
        function toScreen(x, y) {
            var p = project(katecToLatLng(x, y));
            return [p.x * v.scale - v.ox, p.y * v.scale - v.oy];
        }
        ctx.strokeStyle = 'rgba(90, 110, 130, 0.35)';
        ctx.lineWidth = 1;
        ctx.fillStyle = 'rgba(60, 70, 80, 0.8)';
        ctx.font = '11px sans-serif';
        ctx.textBaseline = 'top';
        var x0 = Math.floor(minX / step) * step;
        var y0 = Math.floor(minY / step) * step;
        var k;
        var s;
        ctx.beginPath();
        for (var gx = x0, lines = 0; gx <= maxX && lines < 80; gx += step, lines++) {
            for (k = 0; k <= 8; k++) {
                s = toScreen(gx, minY + ((maxY - minY) * k) / 8);
                if (k === 0) {
                    ctx.moveTo(s[0], s[1]);
                } else {
                    ctx.lineTo(s[0], s[1]);
                }
            }
        }
        for (var gy = y0, rows = 0; gy <= maxY && rows < 80; gy += step, rows++) {
            for (k = 0; k <= 8; k++) {
                s = toScreen(minX + ((maxX - minX) * k) / 8, gy);
                if (k === 0) {
                    ctx.moveTo(s[0], s[1]);
                } else {
                    ctx.lineTo(s[0], s[1]);
                }
            }
        }
        ctx.stroke();
        for (gx = x0, lines = 0; gx <= maxX && lines < 80; gx += step, lines++) {
            s = toScreen(gx, (minY + maxY) / 2);
            ctx.fillText('X ' + gx, s[0] + 3, 3);
        }
        // Northings on the right edge, clear of the zoom buttons.
        ctx.textAlign = 'right';
        for (gy = y0, rows = 0; gy <= maxY && rows < 80; gy += step, rows++) {
            s = toScreen((minX + maxX) / 2, gy);
            ctx.fillText('Y ' + gy, v.w - 3, s[1] + 3);
        }
        ctx.textAlign = 'left';
    }

    function drawPolygon(v) {
        if (!polygon) {
            return;
        }
        ctx.beginPath();
        for (var i = 0; i < polygon.proj.length; i++) {
            var x = polygon.proj[i][0] * v.scale - v.ox;
            var y = polygon.proj[i][1] * v.scale - v.oy;
            if (i === 0) {
                ctx.moveTo(x, y);
            } else {
                ctx.lineTo(x, y);
            }
        }
        ctx.closePath();
        ctx.fillStyle = 'rgba(51, 136, 255, 0.18)';
        ctx.fill();
        ctx.strokeStyle = 'rgba(30, 90, 200, 0.9)';
        ctx.lineWidth = 2;
        ctx.stroke();
    }

    function drawLabel(m, sx, sy, font) {
        ctx.font = font;
        var x = sx + 8;
        var y = sy;
        for (var i = 0; i < m.pieces.length; i++) {
            var p = m.pieces[i];
            ctx.lineWidth = 3;
            ctx.strokeStyle = 'rgba(255, 255, 255, 0.9)';
            ctx.strokeText(p.text, x, y);
            ctx.fillStyle = p.color || LOOKS.label.color;
            ctx.fillText(p.text, x, y);
            x += ctx.measureText(p.text).width;
        }
    }

    function drawShops(v) {
        if (!shopArrays) {
            buildShopArrays();
        }
        var a = shopArrays;
        var n = a.px.length;
        var visible = [];
        ctx.beginPath();
        for (var i = 0; i < n; i++) {
            var sx = a.px[i] * v.scale - v.ox;
            var sy = a.py[i] * v.scale - v.oy;
            if (sx < -8 || sy < -8 || sx > v.w + 8 || sy > v.h + 8) {
                continue;
            }
            ctx.rect(sx - LOOKS.shop.size / 2, sy - LOOKS.shop.size / 2, LOOKS.shop.size, LOOKS.shop.size);
            if (visible.length <= LABEL_LIMIT) {
                visible.push(i);
            }
        }
        ctx.fillStyle = LOOKS.shop.fill;
        ctx.fill();
        ctx.lineWidth = 1;
        ctx.strokeStyle = LOOKS.shop.stroke;
        ctx.stroke();
        shopLabelsShown = visible.length > 0 && visible.length <= LABEL_LIMIT;
        if (shopLabelsShown) {
            ctx.textBaseline = 'middle';
            for (var j = 0; j < visible.length; j++) {
                var k = visible[j];
                drawLabel(a.list[k], a.px[k] * v.scale - v.ox, a.py[k] * v.scale - v.oy, '11px sans-serif');
            }
        }
    }

    // Riders whose positions are old are painted faded, in a path of their own.
    function drawRiders(v) {
        var visible = [];
        var fresh = new Path2D();
        var old = new Path2D();
        var followed = null;
        riders.forEach(function (m) {
            var sx = m.px * v.scale - v.ox;
            var sy = m.py * v.scale - v.oy;
            if (sx < -8 || sy < -8 || sx > v.w + 8 || sy > v.h + 8) {
                return;
            }
            var stale = staleRiders.size > 0 && staleRiders.has(m.key);
            var path = stale ? old : fresh;
            path.moveTo(sx + LOOKS.rider.radius, sy);
            path.arc(sx, sy, LOOKS.rider.radius, 0, 2 * Math.PI);
            visible.push([m, sx, sy, stale]);
            if (m.key === followKey) {
                followed = [sx, sy];
            }
        });
        ctx.lineWidth = 2;
        ctx.fillStyle = LOOKS.rider.fill;
        ctx.strokeStyle = LOOKS.rider.stroke;
        ctx.fill(fresh);
        ctx.stroke(fresh);
        ctx.fillStyle = LOOKS.staleRider.fill;
        ctx.strokeStyle = LOOKS.staleRider.stroke;
        ctx.fill(old);
        ctx.stroke(old);
        riderLabelsShown = visible.length > 0 && visible.length <= LABEL_LIMIT;
        if (riderLabelsShown) {
            ctx.textBaseline = 'middle';
            for (var i = 0; i < visible.length; i++) {
                ctx.globalAlpha = visible[i][3] ? LOOKS.staleRider.labelAlpha : 1;
                drawLabel(visible[i][0], visible[i][1], visible[i][2], 'bold 12px sans-serif');
            }
            ctx.globalAlpha = 1;
        }
        if (followed) {
            ctx.beginPath();
            var f = LOOKS.followed;
            ctx.arc(followed[0], followed[1], f.radii[0], 0, 2 * Math.PI);
            ctx.moveTo(followed[0] + f.radii[1], followed[1]);
            ctx.arc(followed[0], followed[1], f.radii[1], 0, 2 * Math.PI);
            ctx.lineWidth = f.width;
            ctx.strokeStyle = LOOKS.followed.color;
            ctx.stroke();
            ctx.textBaseline = 'top';
            ctx.font = 'bold 11px sans-serif';
            ctx.lineWidth = 3;
            ctx.strokeStyle = 'rgba(255, 255, 255, 0.9)';
            ctx.strokeText(LOOKS.followed.text, followed[0] - 22, followed[1] + 16);
            ctx.fillStyle = LOOKS.followed.color;
            ctx.fillText(LOOKS.followed.text, followed[0] - 22, followed[1] + 16);
        }
    }

    // Each piece of a trail is drawn fainter the older its older end is.
    function drawTrails(v) {
        trailSegmentsDrawn = 0;
        if (trails.size === 0) {
            return;
        }
        ctx.lineWidth = 3;
        ctx.lineCap = 'round';
        trails.forEach(function (t) {
            for (var i = 1; i < t.proj.length; i++) {
                var a = t.proj[i - 1];
                var b = t.proj[i];
                ctx.globalAlpha = Math.max(0.15, 1 - a[2] / TRAIL_FADE_SECONDS);
                ctx.strokeStyle = LOOKS.trail.color;
                ctx.beginPath();
                ctx.moveTo(a[0] * v.scale - v.ox, a[1] * v.scale - v.oy);
                ctx.lineTo(b[0] * v.scale - v.ox, b[1] * v.scale - v.oy);
                ctx.stroke();
                trailSegmentsDrawn++;
            }
        });
        ctx.globalAlpha = 1;
        ctx.lineCap = 'butt';
    }

    // The shop and its nearest riders, each with a ring; the nearest rider's ring is the thickest.
    function drawNearMarks(v) {
        ringsDrawn = 0;
        function ring(m, radius, width, color) {
            if (m === undefined) {
                return;
            }
            var sx = m.px * v.scale - v.ox;
            var sy = m.py * v.scale - v.oy;
            ctx.beginPath();
            ctx.arc(sx, sy, radius, 0, 2 * Math.PI);
            ctx.lineWidth = width;
            ctx.strokeStyle = color;
            ctx.stroke();
            ringsDrawn++;
        }
        if (nearShop !== '') {
            ring(shops.get(nearShop), LOOKS.nearest.shopRadius, LOOKS.nearest.firstWidth, LOOKS.nearest.color);
        }
        for (var i = 0; i < nearRiders.length; i++) {
            var n = LOOKS.nearest;
            ring(riders.get(nearRiders[i]), n.radius, i === 0 ? n.firstWidth : n.width, n.color);
        }
    }

    function drawCenter(v) {
        var m = focusMarker();
        markDrawn = m !== undefined;
        if (m !== undefined) {
            var fx = m.px * v.scale - v.ox;
            var fy = m.py * v.scale - v.oy;
            ctx.beginPath();
            ctx.arc(fx, fy, LOOKS.selected.radius, 0, 2 * Math.PI);
            ctx.lineWidth = LOOKS.selected.width;
            ctx.strokeStyle = LOOKS.selected.color;
            ctx.stroke();
            if (m.pieces.length) {
                ctx.textBaseline = 'middle';
                drawLabel(m, fx + 6, fy - 16, 'bold 12px sans-serif');
            }
        }
        var cx = v.w / 2;
        var cy = v.h / 2;
        ctx.beginPath();
        ctx.moveTo(cx - 9, cy);
        ctx.lineTo(cx + 9, cy);
        ctx.moveTo(cx, cy - 9);
        ctx.lineTo(cx, cy + 9);
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = '#c62828';
        ctx.stroke();
    }

    var shopLabelsShown = false;
    var riderLabelsShown = false;
    var markDrawn = false; // the last draw painted the selected marker's ring

    // The marker the focus names, or undefined when it is not (or no longer) on the map.
    function focusMarker() {
        return focus === null ? undefined : (focus.layer === 'rider' ? riders : shops).get(focus.key);
    }

    // A marker taken off the map takes its ring and name with it, for good: a marker set again
    // later is not selected by that.
    function dropFocusIfGone() {
        if (focus !== null && focusMarker() === undefined) {
            focus = null;
        }
    }

    // The marker a centring call names: the one with that key, a rider before a shop unless only the
    // shop stands at the given position; none when no marker has the key.
    function focusFor(key, xText, yText) {
        var r = key === '' ? undefined : riders.get(key);
        var s = key === '' ? undefined : shops.get(key);
        if (s !== undefined && (r === undefined || (s.x === xText && s.y === yText && (r.x !== xText || r.y !== yText)))) {
            return { layer: 'shop', key: key };
        }
        return r !== undefined ? { layer: 'rider', key: key } : null;
    }

    function draw() {
        var t0 = performance.now();
        var v = view();
        var ratio = window.devicePixelRatio || 1;
        if (canvas.width !== Math.round(v.w * ratio) || canvas.height !== Math.round(v.h * ratio)) {
            canvas.width = Math.round(v.w * ratio);
            canvas.height = Math.round(v.h * ratio);
            canvas.style.width = v.w + 'px';
            canvas.style.height = v.h + 'px';
        }
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, v.w, v.h);
        if (v.w > 0 && v.h > 0) {
            drawLand(v);
            drawGrid(v);
            drawPolygon(v);
            drawShops(v);
            drawTrails(v);
            drawRiders(v);
            drawNearMarks(v);
            drawCenter(v);
        }
        lastDrawMs = performance.now() - t0;
        drawCount++;
    }

    // ---- the functions the station calls ----------------------------------------------------

    // A rider whose marker is set, moved or removed has news: its position is no longer old.
    window.setAllMarkerMan = function (xs, ys, keys, labels) {
        riders = new Map();
        staleRiders.clear();
        readList(xs, ys, keys, labels, riders);
        dropFocusIfGone();
        requestDraw();
    };

    window.removeAllMarkerMan = function (keys) {
        removeList(keys, riders);
        removeList(keys, staleRiders);
        dropFocusIfGone();
        requestDraw();
    };

    window.setMarkerMan = function (x, y, key, label) {
        var k = text(key);
        staleRiders.delete(k);
        var px = coordinate(x);
        var py = coordinate(y);
        if (k === '' || px === null || py === null) {
            return;
        }
        var m = riders.get(k);
        if (m === undefined) {
            riders.set(k, makeMarker(k, text(x), text(y), px, py, text(label)));
        } else {
            moveMarker(m, text(x), text(y), px, py, text(label));
        }
        requestDraw();
    };

    window.removeMarkerMan = function (key) {
        riders.delete(text(key));
        staleRiders.delete(text(key));
        dropFocusIfGone();
        requestDraw();
    };

    window.setAllMarkerHouse = function (xs, ys, keys, labels) {
        shops = new Map();
        readList(xs, ys, keys, labels, shops);
        shopArrays = null;
        dropFocusIfGone();
        requestDraw();
    };

    window.removeAllMarkerHouse = function (keys) {
        removeList(keys, shops);
        shopArrays = null;
        dropFocusIfGone();
        requestDraw();
    };

    window.setPointCenter = function (x, y, key, label) {
        var px = coordinate(x);
        var py = coordinate(y);
        if (px === null || py === null) {
            return;
        }
        center = { x: px, y: py, key: text(key), label: text(label) };
        focus = focusFor(center.key, text(x), text(y));
        showCenter();
    };

    window.getPointCenter2 = function () {
        var inputs = document.getElementsByTagName('input');
        inputs[0].value = String(Math.round(center.x));
        inputs[1].value = String(Math.round(center.y));
    };

    window.setPolygon = function (value) {
        var p = parsePolygon(value);
        polygonError = p.error;
        if (p.points === null) {
            polygon = null;
        } else {
            polygon = {
                text: text(value),
                points: p.points,
                proj: p.points.map(function (pt) {
                    var q = project(katecToLatLng(pt[0], pt[1]));
                    return [q.x, q.y];
                }),
            };
        }
        requestDraw();
    };

    window.removePolygon = function () {
        polygon = null;
        polygonError = '';
        requestDraw();
    };

    window.setResize = function () {
        fitSize();
    };

    // Replaces the set of riders whose positions are old: a "|"-terminated key list, empty for none.
    window.setStaleMan = function (keys) {
        staleRiders = new Set(
            splitList(keys).filter(function (k) {
                return k !== '';
            })
        );
        requestDraw();
    };

    // The rider the station follows, or '' for none.
    window.setFollowMan = function (key) {
        followKey = text(key);
        requestDraw();
    };

    // Whether the operator moved the map since the last call; the answer is given once.
    window.takeMapMoved = function () {
        var moved = mapMoved;
        mapMoved = false;
        return moved;
    };

    // Rings the shop and the listed riders ("|"-terminated keys, nearest first); both empty: no rings.
    // Each call replaces the rings given before.
    window.setNearMarks = function (shopKey, keys) {
        nearShop = text(shopKey);
        nearRiders = splitList(keys).filter(function (k) {
            return k !== '';
        });
        requestDraw();
    };

    // Zooms about the centre so that every listed point ("|"-terminated X and Y lists) is in view
    // with a margin: as close as that allows, but not closer than FIT_MAX_ZOOM, nor farther out than
    // the map goes. The centre stays where it is, so the station centres on the point that matters
    // first. Points without a valid position are skipped; none at all leaves the map as it is. Not a
    // move of the operator's.
    var FIT_MAX_ZOOM = 17;
    var FIT_MARGIN_PX = 48;
    window.fitPoints = function (xs, ys) {
        var kx = splitList(xs);
        var ky = splitList(ys);
        var c = projectKatec(center.x, center.y);
        var dx = 0;
        var dy = 0;
        var any = false;
        for (var i = 0; i < kx.length; i++) {
            var x = coordinate(kx[i]);
            var y = coordinate(ky[i]);
            if (x !== null && y !== null) {
                var p = projectKatec(x, y);
                dx = Math.max(dx, Math.abs(p.x - c.x));
                dy = Math.max(dy, Math.abs(p.y - c.y));
                any = true;
            }
        }
        if (!any) {
            return;
        }
        var size = map.getSize();
        // A margin that would leave no room (a tiny page) shrinks with the page.
        var margin = Math.max(0, Math.min(FIT_MARGIN_PX, Math.floor(Math.min(size.x, size.y) / 4)));
        var room = Math.min(dx > 0 ? (size.x / 2 - margin) / dx : Infinity, dy > 0 ? (size.y / 2 - margin) / dy : Infinity);
        var zoom = room === Infinity ? FIT_MAX_ZOOM : Math.floor(Math.log(Math.max(room, 1e-9)) / Math.LN2);
        showCenter(Math.max(map.getMinZoom(), Math.min(FIT_MAX_ZOOM, zoom)));
    };

    // The line of where a rider has been: X, Y and age lists (ages in seconds, oldest point first).
    // Points without a valid position are skipped; fewer than two points draw no line. Replaces the
    // rider's line given before.
    window.setTrailMan = function (key, xs, ys, ages) {
        var k = text(key);
        if (k === '') {
            return;
        }
        var kx = splitList(xs);
        var ky = splitList(ys);
        var ka = splitList(ages);
        var t = { xs: [], ys: [], ages: [], proj: [] };
        for (var i = 0; i < kx.length && t.proj.length < TRAIL_LIMIT; i++) {
            var x = coordinate(kx[i]);
            var y = coordinate(ky[i]);
            if (x === null || y === null) {
                continue;
            }
            var age = Number(text(ka[i]).trim());
            age = isFinite(age) && age > 0 ? age : 0;
            var p = projectKatec(x, y);
            t.xs.push(x);
            t.ys.push(y);
            t.ages.push(age);
            t.proj.push([p.x, p.y, age]);
        }
        if (t.proj.length === 0) {
            trails.delete(k);
        } else {
            trails.set(k, t);
        }
        requestDraw();
    };

    window.removeTrailMan = function (key) {
        trails.delete(text(key));
        requestDraw();
    };

    // ---- hooks for tests and benchmarks ------------------------------------------------------

    function markerState(m) {
        return { key: m.key, x: m.x, y: m.y, label: m.label, pieces: m.pieces };
    }

    window.__mapState = function (withShops) {
        var s = {
            riders: Array.from(riders.values()).map(function (m) {
                var r = markerState(m);
                r.stale = staleRiders.has(m.key);
                return r;
            }),
            staleRiders: Array.from(staleRiders).sort(),
            follow: followKey,
            near: {
                shop: nearShop,
                riders: nearRiders.slice(),
                // Those of them with a marker to ring, the shop first.
                ringed: (nearShop !== '' && shops.has(nearShop) ? [nearShop] : []).concat(
                    nearRiders.filter(function (k) {
                        return riders.has(k);
                    })
                ),
            },
            trails: Array.from(trails.keys())
                .sort()
                .map(function (k) {
                    var t = trails.get(k);
                    return { key: k, xs: t.xs, ys: t.ys, ages: t.ages };
                }),
            // The selected marker as it is drawn now (its ring and name), or null.
            mark: (function () {
                var m = focusMarker();
                return m === undefined ? null : { layer: focus.layer, key: m.key, x: m.x, y: m.y, label: m.label };
            })(),
            markDrawn: markDrawn,
            ringsDrawn: ringsDrawn,
            trailSegmentsDrawn: trailSegmentsDrawn,
            shopCount: shops.size,
            center: { x: center.x, y: center.y, key: center.key, label: center.label },
            polygon: polygon ? { text: polygon.text, points: polygon.points } : null,
            polygonError: polygonError,
            zoom: map.getZoom(),
            riderLabelsShown: riderLabelsShown,
            shopLabelsShown: shopLabelsShown,
            drawCount: drawCount,
            lastDrawMs: lastDrawMs,
        };
        if (withShops !== false) {
            s.shops = Array.from(shops.values()).map(markerState);
        }
        return s;
    };
    window.__markers = window.__mapState;
    window.__looks = function () {
        return JSON.parse(JSON.stringify(LOOKS));
    };
    window.__katec = {
        toLatLng: function (x, y) {
            var ll = katecToLatLng(x, y);
            return [ll.lat, ll.lng];
        },
        fromLatLng: function (lat, lng) {
            var k = latLngToKatec(lat, lng);
            return [k.x, k.y];
        },
    };
    // The land as loaded; with a KATEC point, also whether that point is drawn as land.
    window.__land = function (x, y) {
        var s = { loaded: land.loaded, error: land.error, countries: land.countries, rings: land.rings.length, points: land.points };
        if (x !== undefined && y !== undefined) {
            s.onLand = onLand(project(katecToLatLng(Number(x), Number(y))));
        }
        return s;
    };
    window.__draw = draw;
    // Where a KATEC point is on the page, in pixels of the map's box, and whether that is inside it.
    window.__screenOf = function (x, y) {
        var p = map.latLngToContainerPoint(katecToLatLng(Number(x), Number(y)));
        var size = map.getSize();
        return { x: p.x, y: p.y, inside: p.x >= 0 && p.y >= 0 && p.x <= size.x && p.y <= size.y };
    };
    // Pans as the operator's drag would.
    window.__panBy = function (dx, dy) {
        map.panBy([Number(dx) || 0, Number(dy) || 0], { animate: false });
    };

    // ---- start -------------------------------------------------------------------------------

    var query = new URLSearchParams(window.location.search);
    var startX = coordinate(query.get('rX'));
    var startY = coordinate(query.get('rY'));
    center = startX !== null && startY !== null ? { x: startX, y: startY, key: '', label: '' } : { x: 309947, y: 552096, key: '', label: '' };
    showCenter(15);
    loadLand();
    window.__mapReady = true;
})();
