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
// Markers are painted on one canvas: one DOM element per marker does not scale to tens of thousands
// of shops. Where markers would lie on one another they are gathered into clusters with their count
// (Supercluster, from the npm registry like Leaflet); a click on a cluster zooms in until it parts, or
// fans its markers out when zooming would not. Labels are elements over the canvas, only as many as
// fit: no two overlap, and riders' labels are placed before shops'.
//
// Under the grid lies the land: land.json beside this file, the coast of the peninsula and its
// neighbours as GeoJSON (WGS84 degrees), cut to a box at build time. It is fetched once; until it has
// arrived, or when it cannot be had, the map is drawn without it.
(function () {
    'use strict';

    // What a benchmark asks for (__loadLog): when this script ran, when each whole list was taken
    // and the first draws, in milliseconds since the epoch. Only the first entries are kept.
    var loadLog = [];
    function noteLoad(entry) {
        if (loadLog.length < 64) {
            entry.t = performance.timeOrigin + performance.now();
            loadLog.push(entry);
        }
    }
    noteLoad({ what: 'script' });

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

    // A marker's label in pieces, read when first needed: of tens of thousands of markers only the few
    // whose labels are placed ever need theirs.
    function piecesOf(m) {
        if (m.pieces === null) {
            m.pieces = labelPieces(m.label);
        }
        return m.pieces;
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
    var center = { x: 0, y: 0, key: '', label: '' };
    // The marker last centred on ({layer: 'rider' | 'shop', key}): its ring and name are drawn where
    // that marker is now, and go with it.
    var focus = null;
    var polygon = null;
    var polygonError = '';
    var drawCount = 0;
    var lastDrawMs = 0;
    var lastDrawAt = 0; // performance.now() at the end of the last draw
    var lastDrawShops = 0; // shops on the page when it was drawn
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
    var TRAIL_FAINTEST = 0.15;
    var TRAIL_SHADES = 20; // steps of the fade

    // The looks of the marks, in one place: the drawing reads them, and __looks() hands them to
    // whoever explains them (the station's legend is checked against them).
    var LOOKS = {
        // Riders above shops and stronger: deep blue dots with bold dark labels on white; shops in
        // smaller muted green squares with plain grey labels.
        rider: { fill: '#0d47a1', stroke: '#ffffff', radius: 7 },
        staleRider: { fill: 'rgba(13, 71, 161, 0.35)', stroke: 'rgba(255, 255, 255, 0.6)', labelAlpha: 0.5 },
        shop: { fill: '#6a9f6d', stroke: '#ffffff', size: 8 },
        riderCluster: { fill: '#0d47a1', ring: 'rgba(13, 71, 161, 0.35)', text: '#ffffff' },
        shopCluster: { fill: 'rgba(67, 140, 72, 0.85)', ring: 'rgba(67, 140, 72, 0.3)', text: '#ffffff' },
        selected: { color: '#e65100', radius: 11, width: 3 },
        followed: { color: '#2e7d32', radii: [10, 14], width: 2, text: '따라가기' },
        nearest: { color: '#ad1457', radius: 11, width: 2, firstWidth: 3, shopRadius: 12 },
        trail: { color: '#6a1b9a' },
        label: { color: '#0b2545', shop: '#4a5550', focus: '#8a2c00' }, // text of riders', shops' and the selected one's labels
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
        return { key: key, x: xText, y: yText, px: p.x, py: p.y, kx: 0, ky: 0, moved: false, label: label, pieces: null };
    }

    // Markers moved since they were last projected. A busy rider moves many times between two
    // frames and only the last position is ever drawn, so a move keeps the KATEC position and the
    // projection waits for whoever reads the pixels (projectMoved).
    var moved = [];

    // Moves a marker already shown; its label is read again only when it changed.
    function moveMarker(m, xText, yText, x, y, label) {
        if (m.x !== xText || m.y !== yText) {
            m.x = xText;
            m.y = yText;
            m.kx = x;
            m.ky = y;
            if (!m.moved) {
                m.moved = true;
                moved.push(m);
            }
        }
        if (m.label !== label) {
            m.label = label;
            m.pieces = null;
        }
    }

    // Brings every moved marker's pixels up to its last position; called before they are read.
    function projectMoved() {
        for (var i = 0; i < moved.length; i++) {
            var m = moved[i];
            if (m.moved) {
                var p = projectKatec(m.kx, m.ky);
                m.px = p.x;
                m.py = p.y;
                m.moved = false;
            }
        }
        moved.length = 0;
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
    // holding only rings that reach a region at least LAND_MARGIN_PX (and one view size) around the
    // view, with points closer than half a pixel to the last one left out. They serve every frame
    // until the zoom changes or the view leaves that region. A rebuild walks every point of each ring
    // it keeps, the coast of the peninsula whole, so the region is wide enough that a followed rider
    // crossing a town recentres the map without one. Measured from a point near the view, the
    // coordinates on screen stay below the margin, where the canvas's single precision is still far
    // finer than a pixel at any zoom.
    var LAND_MARGIN_PX = 8192;
    function landPaths(v) {
        var c = landCache;
        if (c && c.scale === v.scale && v.ox >= c.x0 && v.oy >= c.y0 && v.ox + v.w <= c.x1 && v.oy + v.h <= c.y1) {
            return c;
        }
        var m = Math.max(v.w, v.h, LAND_MARGIN_PX);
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
                noteLoad({ what: 'land' });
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

    function view() {
        var size = map.getSize();
        var zoom = map.getZoom();
        var scale = Math.pow(2, zoom);
        var origin = map.containerPointToLayerPoint([0, 0]).add(map.getPixelOrigin());
        return { w: size.x, h: size.y, scale: scale, ox: origin.x, oy: origin.y };
    }

    var LAND_FILL = '#f4f1e6';
    var FONT_FAMILY = '"NanumGothic", "Nanum Gothic", sans-serif';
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

    // ---- clusters -------------------------------------------------------------------------------

    // Shops, and riders whose dots would overlap, are gathered into clusters by Supercluster: one
    // index per layer over the markers' positions (zoom-0 pixels handed over as degrees), built
    // when the layer is drawn after a change. Riders move all the time, so theirs is rebuilt at most
    // every RIDER_INDEX_MS: a rider who moved meanwhile is drawn where it now is, one added since is
    // drawn on its own, one removed is left out. The followed rider, the nearest riders and their
    // shop are never put in a cluster. The radius is in screen pixels (extent 256 is Leaflet's tile).
    var MIN_ZOOM = 5;
    var SHOP_CLUSTER = { radius: 40, maxZoom: 16 };
    var RIDER_CLUSTER = { radius: 40, maxZoom: 13 };
    var RIDER_INDEX_MS = 500;
    var SPIDER_LIMIT = 60; // leaves fanned out around a cluster that cannot be opened by zooming

    function pxToLng(px) {
        return (px / 256) * 360 - 180;
    }
    function pyToLat(py) {
        return (2 * Math.atan(Math.exp(Math.PI * (1 - py / 128))) - Math.PI / 2) * DEG;
    }
    function lngToPx(lng) {
        return (lng / 360 + 0.5) * 256;
    }
    function latToPy(lat) {
        var s = Math.sin(lat / DEG);
        return (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * 256;
    }

    function buildLayer(list, opts) {
        var features = new Array(list.length);
        for (var i = 0; i < list.length; i++) {
            var m = list[i];
            features[i] = { type: 'Feature', properties: { i: i }, geometry: { type: 'Point', coordinates: [pxToLng(m.px), pyToLat(m.py)] } };
        }
        var index = new Supercluster({ minZoom: MIN_ZOOM, maxZoom: opts.maxZoom, radius: opts.radius, extent: 256, nodeSize: 64 });
        index.load(features);
        var keys = new Set();
        for (var j = 0; j < list.length; j++) {
            keys.add(list[j].key);
        }
        return { index: index, list: list, keys: keys, opts: opts };
    }

    var shopLayer = null; // null: to be built from the shops
    var riderLayer = null; // null: to be built at once (a full reload)
    var riderLayerStale = true; // riders changed since riderLayer was built
    var riderLayerBuiltAt = -Infinity;
    var riderLayerTimer = 0;

    // Riders and shops drawn on their own whatever the zoom: the followed rider, the nearest riders
    // and their shop, and the selected marker.
    function isSpecialRider(key) {
        return key === followKey || nearRiders.indexOf(key) >= 0 || (focus !== null && focus.layer === 'rider' && focus.key === key);
    }
    function isSpecialShop(key) {
        return key === nearShop || (focus !== null && focus.layer === 'shop' && focus.key === key);
    }

    function shopLayerNow() {
        if (shopLayer === null) {
            var list = [];
            shops.forEach(function (m) {
                if (!isSpecialShop(m.key)) {
                    list.push(m);
                }
            });
            shopLayer = buildLayer(list, SHOP_CLUSTER);
        }
        return shopLayer;
    }

    function riderLayerNow() {
        var now = performance.now();
        if (riderLayer === null || (riderLayerStale && now - riderLayerBuiltAt >= RIDER_INDEX_MS)) {
            var list = [];
            riders.forEach(function (m) {
                if (!isSpecialRider(m.key)) {
                    list.push(m);
                }
            });
            riderLayer = buildLayer(list, RIDER_CLUSTER);
            riderLayerStale = false;
            riderLayerBuiltAt = now;
        } else if (riderLayerStale && !riderLayerTimer) {
            riderLayerTimer = window.setTimeout(function () {
                riderLayerTimer = 0;
                requestDraw();
            }, RIDER_INDEX_MS - (now - riderLayerBuiltAt) + 1);
        }
        return riderLayer;
    }

    // What a layer shows in the view at this zoom: clusters [{id, count, sx, sy, r}] and single
    // markers [{m, sx, sy}].
    function layerInView(layer, v, zoom, margin) {
        var west = pxToLng((v.ox - margin) / v.scale);
        var east = pxToLng((v.ox + v.w + margin) / v.scale);
        var north = pyToLat((v.oy - margin) / v.scale);
        var south = pyToLat((v.oy + v.h + margin) / v.scale);
        var out = { clusters: [], points: [] };
        if (layer.list.length === 0) {
            return out;
        }
        var features = layer.index.getClusters([west, south, east, north], zoom);
        for (var i = 0; i < features.length; i++) {
            var f = features[i];
            var p = f.properties;
            if (p.cluster) {
                var c = f.geometry.coordinates;
                var n = p.point_count;
                out.clusters.push({ id: p.cluster_id, count: n, sx: lngToPx(c[0]) * v.scale - v.ox, sy: latToPy(c[1]) * v.scale - v.oy, r: n < 10 ? 12 : n < 100 ? 14 : n < 1000 ? 17 : 20 });
            } else {
                var m = layer.list[p.i];
                out.points.push({ m: m, sx: m.px * v.scale - v.ox, sy: m.py * v.scale - v.oy });
            }
        }
        return out;
    }

    // A cluster opened in place: its markers on a circle around it, each with a leg to the middle.
    // Closed by a zoom, a click beside it or a new list of that layer.
    var spider = null; // {kind, id, zoom, px, py (zoom-0 pixels of the middle), markers}

    function openCluster(kind, c) {
        var layer = kind === 'rider' ? riderLayer : shopLayer;
        if (!layer) {
            return;
        }
        projectMoved();
        var zoom = map.getZoom();
        var target = layer.index.getClusterExpansionZoom(c.id);
        var leaves = layer.index.getLeaves(c.id, SPIDER_LIMIT).map(function (f) {
            return layer.list[f.properties.i];
        });
        // Leaves that would still lie on one another at the zoom that splits the cluster are fanned
        // out instead: zooming in would not set them apart.
        var spread = 0;
        var s = Math.pow(2, Math.min(target, map.getMaxZoom()));
        for (var i = 1; i < leaves.length; i++) {
            spread = Math.max(spread, Math.abs(leaves[i].px - leaves[0].px) * s, Math.abs(leaves[i].py - leaves[0].py) * s);
        }
        var middle = map.containerPointToLatLng([c.sx, c.sy]);
        if (target > zoom && target <= map.getMaxZoom() && spread >= 12) {
            spider = null;
            map.setView(middle, target, { animate: false });
            return;
        }
        var v = view();
        spider = { kind: kind, id: c.id, zoom: zoom, px: (c.sx + v.ox) / v.scale, py: (c.sy + v.oy) / v.scale, markers: leaves };
        requestDraw();
    }

    // Screen positions of the fanned-out markers: one ring, wider with more of them.
    function spiderPoints(v) {
        if (!spider || spider.zoom !== map.getZoom()) {
            return [];
        }
        var n = spider.markers.length;
        var radius = Math.max(36, (n * 22) / (2 * Math.PI));
        var cx = spider.px * v.scale - v.ox;
        var cy = spider.py * v.scale - v.oy;
        var out = [];
        for (var i = 0; i < n; i++) {
            var a = -Math.PI / 2 + (2 * Math.PI * i) / n;
            out.push({ m: spider.markers[i], sx: cx + radius * Math.cos(a), sy: cy + radius * Math.sin(a), cx: cx, cy: cy });
        }
        return out;
    }

    var drawnClusters = []; // clusters of the last draw, riders' last (on top), for clicks and tests

    map.on('click', function (e) {
        var p = e.containerPoint;
        for (var i = drawnClusters.length - 1; i >= 0; i--) {
            var c = drawnClusters[i];
            var dx = p.x - c.sx;
            var dy = p.y - c.sy;
            if (dx * dx + dy * dy <= (c.r + 2) * (c.r + 2)) {
                openCluster(c.kind, c);
                return;
            }
        }
        if (spider) {
            spider = null;
            requestDraw();
        }
    });
    map.on('zoomstart', function () {
        spider = null;
    });
    function closeSpider(kind) {
        if (spider && spider.kind === kind) {
            spider = null;
        }
    }

    // ---- labels -----------------------------------------------------------------------------------

    // Labels are elements over the canvas, at most one per marker, never two on one another: each
    // takes the first of four places beside its marker that is free of the labels placed before it and
    // of the markers, and a label with no free place is left out. The followed rider, the nearest ones
    // and the other riders come first, then the shops. Sizes come from the canvas's measure of the
    // same font, and each element is given exactly that box.
    var LABEL_FONTS = {
        focus: { font: 'bold 12px ' + FONT_FAMILY, h: 18, pad: 4 },
        rider: { font: 'bold 12px ' + FONT_FAMILY, h: 17, pad: 3 },
        shop: { font: '11px ' + FONT_FAMILY, h: 14, pad: 2 },
    };
    var LABEL_GAP = 1; // pixels kept free between two labels
    var LABEL_CANDIDATES = 4000; // markers tried per layer and frame

    var labelLayer = document.createElement('div');
    labelLayer.className = 'tw-labels';
    map.getContainer().appendChild(labelLayer);
    var labelPool = [];
    var labelsShownCount = 0;

    function labelWidth(m, kind) {
        var f = LABEL_FONTS[kind];
        if (m.lwFont !== f.font || m.lwLabel !== m.label) {
            ctx.font = f.font;
            var w = 0;
            var pieces = piecesOf(m);
            for (var i = 0; i < pieces.length; i++) {
                w += ctx.measureText(pieces[i].text).width;
            }
            m.lw = Math.ceil(w) + 2 * f.pad;
            m.lwFont = f.font;
            m.lwLabel = m.label;
        }
        return m.lw;
    }

    // Boxes taken on the screen, in cells of 64 pixels.
    function Occupancy(w, h) {
        this.cols = Math.max(1, Math.ceil(w / 64));
        this.rows = Math.max(1, Math.ceil(h / 64));
        this.cells = new Array(this.cols * this.rows);
    }
    Occupancy.prototype.range = function (x0, y0, x1, y1, f) {
        var c0 = Math.max(0, Math.floor(x0 / 64));
        var c1 = Math.min(this.cols - 1, Math.floor(x1 / 64));
        var r0 = Math.max(0, Math.floor(y0 / 64));
        var r1 = Math.min(this.rows - 1, Math.floor(y1 / 64));
        for (var r = r0; r <= r1; r++) {
            for (var c = c0; c <= c1; c++) {
                if (f(r * this.cols + c) === false) {
                    return false;
                }
            }
        }
        return true;
    };
    Occupancy.prototype.free = function (x0, y0, x1, y1) {
        var cells = this.cells;
        return this.range(x0, y0, x1, y1, function (i) {
            var b = cells[i];
            if (b) {
                for (var k = 0; k < b.length; k += 4) {
                    if (x0 < b[k + 2] && x1 > b[k] && y0 < b[k + 3] && y1 > b[k + 1]) {
                        return false;
                    }
                }
            }
            return true;
        });
    };
    Occupancy.prototype.add = function (x0, y0, x1, y1) {
        var cells = this.cells;
        this.range(x0, y0, x1, y1, function (i) {
            (cells[i] || (cells[i] = [])).push(x0, y0, x1, y1);
        });
    };

    // Places the label of marker m drawn at (sx, sy) with radius r; true when it found room.
    function placeLabel(occ, placed, v, m, sx, sy, r, kind, stale) {
        if (piecesOf(m).length === 0) {
            return false;
        }
        var f = LABEL_FONTS[kind];
        var w = labelWidth(m, kind);
        var h = f.h;
        var rx = Math.round(sx);
        var ry = Math.round(sy);
        // Above and below clear of a label beside a marker on the same spot.
        var v2 = Math.max(r, (h + 1) >> 1) + 2;
        var spots = [
            [rx + r + 3, ry - (h >> 1)],
            [rx - r - 3 - w, ry - (h >> 1)],
            [rx - (w >> 1), ry - v2 - h],
            [rx - (w >> 1), ry + v2],
        ];
        for (var i = 0; i < spots.length; i++) {
            var x = spots[i][0];
            var y = spots[i][1];
            if (x < 0 || y < 0 || x + w > v.w || y + h > v.h) {
                continue;
            }
            if (occ.free(x - LABEL_GAP, y - LABEL_GAP, x + w + LABEL_GAP, y + h + LABEL_GAP)) {
                occ.add(x, y, x + w, y + h);
                placed.push({ m: m, kind: kind, x: x, y: y, w: w, h: h, stale: stale });
                return true;
            }
        }
        return false;
    }

    function fillLabel(e, p) {
        while (e.firstChild) {
            e.removeChild(e.firstChild);
        }
        var pieces = piecesOf(p.m);
        for (var i = 0; i < pieces.length; i++) {
            if (pieces[i].color) {
                var s = document.createElement('span');
                s.style.color = pieces[i].color;
                s.textContent = pieces[i].text;
                e.appendChild(s);
            } else {
                e.appendChild(document.createTextNode(pieces[i].text));
            }
        }
    }

    // Puts the placed labels into the page, reusing the elements of the last frame.
    function showLabels(placed) {
        for (var i = 0; i < placed.length; i++) {
            var p = placed[i];
            var e = labelPool[i];
            if (!e) {
                e = document.createElement('div');
                labelLayer.appendChild(e);
                labelPool.push(e);
            }
            var cls = 'tw-label tw-label-' + p.kind + (p.stale ? ' tw-label-stale' : '');
            if (e.twMarker !== p.m || e.twLabel !== p.m.label) {
                fillLabel(e, p);
                e.twMarker = p.m;
                e.twLabel = p.m.label;
            }
            if (e.className !== cls) {
                e.className = cls;
                e.style.color = p.kind === 'rider' ? LOOKS.label.color : LOOKS.label[p.kind];
                e.style.opacity = p.stale ? String(LOOKS.staleRider.labelAlpha) : '';
            }
            var t = 'translate(' + p.x + 'px, ' + p.y + 'px)';
            if (e.twT !== t) {
                e.style.transform = t;
                e.twT = t;
            }
            if (e.twW !== p.w || e.twH !== p.h) {
                e.style.width = p.w + 'px';
                e.style.height = p.h + 'px';
                e.style.lineHeight = p.h + 'px';
                e.twW = p.w;
                e.twH = p.h;
            }
            if (e.hidden) {
                e.hidden = false;
            }
        }
        for (var j = placed.length; j < labelsShownCount; j++) {
            labelPool[j].hidden = true;
            labelPool[j].twMarker = null;
        }
        labelsShownCount = placed.length;
    }

    // ---- markers ------------------------------------------------------------------------------------

    var RIDER_R = LOOKS.rider.radius;
    var SHOP_R = LOOKS.shop.size / 2;

    function drawCluster(c, fill, ring, textColor) {
        ctx.beginPath();
        ctx.arc(c.sx, c.sy, c.r, 0, 2 * Math.PI);
        ctx.fillStyle = fill;
        ctx.fill();
        ctx.lineWidth = 3;
        ctx.strokeStyle = ring;
        ctx.stroke();
        ctx.fillStyle = textColor;
        ctx.fillText(String(c.count), c.sx, c.sy + 0.5);
    }

    function shopPath(path, sx, sy) {
        path.rect(sx - SHOP_R, sy - SHOP_R, 2 * SHOP_R, 2 * SHOP_R);
    }
    function riderPath(path, sx, sy) {
        path.moveTo(sx + RIDER_R, sy);
        path.arc(sx, sy, RIDER_R, 0, 2 * Math.PI);
    }

    // What the last frame showed, for tests.
    var frame = { clusters: [], shopsDrawn: 0, ridersDrawn: 0, labels: 0, riderLabels: 0, shopLabels: 0 };

    // Shops and their clusters; returns the single shops drawn ({m, sx, sy}).
    function drawShops(v, zoom, hide) {
        var shown = layerInView(shopLayerNow(), v, zoom, 40);
        var path = new Path2D();
        var singles = [];
        for (var i = 0; i < shown.points.length; i++) {
            singles.push(shown.points[i]);
        }
        [nearShop, focus !== null && focus.layer === 'shop' ? focus.key : ''].forEach(function (key, i, keys) {
            var m = key !== '' && (i === 0 || key !== keys[0]) ? shops.get(key) : undefined;
            if (m !== undefined) {
                singles.push({ m: m, sx: m.px * v.scale - v.ox, sy: m.py * v.scale - v.oy });
            }
        });
        for (var j = 0; j < singles.length; j++) {
            shopPath(path, singles[j].sx, singles[j].sy);
        }
        ctx.fillStyle = LOOKS.shop.fill;
        ctx.fill(path);
        ctx.lineWidth = 1;
        ctx.strokeStyle = LOOKS.shop.stroke;
        ctx.stroke(path);
        ctx.font = 'bold 11px ' + FONT_FAMILY;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        for (var k = 0; k < shown.clusters.length; k++) {
            var c = shown.clusters[k];
            if (hide !== null && hide === c.id) {
                continue;
            }
            drawCluster(c, LOOKS.shopCluster.fill, LOOKS.shopCluster.ring, LOOKS.shopCluster.text);
            c.kind = 'shop';
            drawnClusters.push(c);
        }
        ctx.textAlign = 'left';
        frame.shopsDrawn = singles.length;
        return singles;
    }

    // Riders and their clusters above the shops; riders whose positions are old are painted faded.
    // Returns the single riders drawn ({m, sx, sy, stale}), the followed and the nearest first.
    var followedText = null; // the box of the followed rider's "따라가기", kept free of labels

    function drawRiders(v, zoom, hide) {
        followedText = null;
        var singles = [];
        var seen = new Set();
        function add(m) {
            if (m === undefined || seen.has(m.key)) {
                return;
            }
            var sx = m.px * v.scale - v.ox;
            var sy = m.py * v.scale - v.oy;
            if (sx < -20 || sy < -20 || sx > v.w + 20 || sy > v.h + 20) {
                return;
            }
            seen.add(m.key);
            singles.push({ m: m, sx: sx, sy: sy, stale: staleRiders.size > 0 && staleRiders.has(m.key) });
        }
        if (focus !== null && focus.layer === 'rider') {
            add(riders.get(focus.key));
        }
        if (followKey !== '') {
            add(riders.get(followKey));
        }
        for (var n = 0; n < nearRiders.length; n++) {
            add(riders.get(nearRiders[n]));
        }
        var clusters = [];
        if (zoom > RIDER_CLUSTER.maxZoom) {
            riders.forEach(add);
        } else {
            var layer = riderLayerNow();
            var shown = layerInView(layer, v, zoom, 40);
            clusters = shown.clusters;
            for (var i = 0; i < shown.points.length; i++) {
                var m = shown.points[i].m;
                // Removed since the index was built, or replaced by a newer marker of the same key.
                if (riders.get(m.key) === m) {
                    add(m);
                }
            }
            // Added since: on their own until the next build.
            if (riderLayerStale) {
                riders.forEach(function (r) {
                    if (!layer.keys.has(r.key)) {
                        add(r);
                    }
                });
            }
        }
        ctx.font = 'bold 12px ' + FONT_FAMILY;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        for (var k = 0; k < clusters.length; k++) {
            var c = clusters[k];
            if (hide !== null && hide === c.id) {
                continue;
            }
            drawCluster(c, LOOKS.riderCluster.fill, LOOKS.riderCluster.ring, LOOKS.riderCluster.text);
            c.kind = 'rider';
            drawnClusters.push(c);
        }
        ctx.textAlign = 'left';
        var fresh = new Path2D();
        var old = new Path2D();
        for (var j = 0; j < singles.length; j++) {
            riderPath(singles[j].stale ? old : fresh, singles[j].sx, singles[j].sy);
        }
        ctx.lineWidth = 2;
        ctx.fillStyle = LOOKS.rider.fill;
        ctx.strokeStyle = LOOKS.rider.stroke;
        ctx.fill(fresh);
        ctx.stroke(fresh);
        ctx.fillStyle = LOOKS.staleRider.fill;
        ctx.strokeStyle = LOOKS.staleRider.stroke;
        ctx.fill(old);
        ctx.stroke(old);
        var followed = followKey !== '' ? riders.get(followKey) : undefined;
        if (followed !== undefined && seen.has(followKey)) {
            var fx = followed.px * v.scale - v.ox;
            var fy = followed.py * v.scale - v.oy;
            var f = LOOKS.followed;
            ctx.beginPath();
            ctx.arc(fx, fy, f.radii[0], 0, 2 * Math.PI);
            ctx.moveTo(fx + f.radii[1], fy);
            ctx.arc(fx, fy, f.radii[1], 0, 2 * Math.PI);
            ctx.lineWidth = f.width;
            ctx.strokeStyle = f.color;
            ctx.stroke();
            ctx.textBaseline = 'top';
            ctx.font = 'bold 11px ' + FONT_FAMILY;
            ctx.lineWidth = 3;
            ctx.strokeStyle = 'rgba(255, 255, 255, 0.9)';
            ctx.strokeText(f.text, fx - 22, fy + 16);
            ctx.fillStyle = f.color;
            ctx.fillText(f.text, fx - 22, fy + 16);
            followedText = [fx - 22, fy + 16, fx - 22 + ctx.measureText(f.text).width, fy + 29];
        }
        frame.ridersDrawn = singles.length;
        return singles;
    }

    // A cluster opened in place: legs, then its markers with their own look.
    function drawSpider(v) {
        var points = spiderPoints(v);
        if (points.length === 0) {
            return points;
        }
        ctx.beginPath();
        for (var i = 0; i < points.length; i++) {
            ctx.moveTo(points[i].cx, points[i].cy);
            ctx.lineTo(points[i].sx, points[i].sy);
        }
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = 'rgba(40, 50, 60, 0.6)';
        ctx.stroke();
        var path = new Path2D();
        for (var j = 0; j < points.length; j++) {
            (spider.kind === 'rider' ? riderPath : shopPath)(path, points[j].sx, points[j].sy);
        }
        ctx.fillStyle = spider.kind === 'rider' ? LOOKS.rider.fill : LOOKS.shop.fill;
        ctx.fill(path);
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = '#ffffff';
        ctx.stroke(path);
        return points;
    }

    // Each piece of a trail is drawn fainter the older its older end is.
    function drawTrails(v) {
        trailSegmentsDrawn = 0;
        if (trails.size === 0) {
            return;
        }
        ctx.lineWidth = 3;
        ctx.lineCap = 'round';
        ctx.lineJoin = 'round';
        // Set once: the canvas parses a colour text on every assignment.
        ctx.strokeStyle = LOOKS.trail.color;
        // A piece fades with the age of its older end, in steps too fine to see: the pieces of one
        // shade in a row are one line, stroked once. Stroked each on its own, the pieces of five
        // trails cost a frame more than all the riders' marks.
        trails.forEach(function (t) {
            var shade = -1;
            for (var i = 1; i < t.proj.length; i++) {
                var a = t.proj[i - 1];
                var b = t.proj[i];
                var s = Math.round((1 - a[2] / TRAIL_FADE_SECONDS) * TRAIL_SHADES) / TRAIL_SHADES;
                s = Math.max(TRAIL_FAINTEST, s);
                if (s !== shade) {
                    if (shade >= 0) {
                        ctx.stroke();
                    }
                    shade = s;
                    ctx.globalAlpha = s;
                    ctx.beginPath();
                    ctx.moveTo(a[0] * v.scale - v.ox, a[1] * v.scale - v.oy);
                }
                ctx.lineTo(b[0] * v.scale - v.ox, b[1] * v.scale - v.oy);
                trailSegmentsDrawn++;
            }
            if (shade >= 0) {
                ctx.stroke();
            }
        });
        ctx.globalAlpha = 1;
        ctx.lineCap = 'butt';
        ctx.lineJoin = 'miter';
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

    // The labels of one frame: the marked point's, the riders', then the shops'. Every marker and
    // cluster is taken first, so that no label hides one.
    function placeLabels(v, riderSingles, shopSingles, spiderSingles) {
        var occ = new Occupancy(v.w, v.h);
        var placed = [];
        var i;
        for (i = 0; i < drawnClusters.length; i++) {
            var c = drawnClusters[i];
            occ.add(c.sx - c.r, c.sy - c.r, c.sx + c.r, c.sy + c.r);
        }
        var spiderR = spider && spider.kind === 'rider' ? RIDER_R : SHOP_R;
        var all = [
            [riderSingles, RIDER_R],
            [spiderSingles, spiderR],
            [shopSingles, SHOP_R],
        ];
        for (var a = 0; a < all.length; a++) {
            var list = all[a][0];
            var r = all[a][1];
            for (i = 0; i < list.length && i < LABEL_CANDIDATES; i++) {
                occ.add(list[i].sx - r, list[i].sy - r, list[i].sx + r, list[i].sy + r);
            }
        }
        if (followedText) {
            occ.add(followedText[0], followedText[1], followedText[2], followedText[3]);
        }
        // The selected marker's name in its own look, in place of its plain label.
        var fm = focusMarker();
        if (fm !== undefined) {
            placeLabel(occ, placed, v, fm, fm.px * v.scale - v.ox, fm.py * v.scale - v.oy, LOOKS.selected.radius, 'focus', false);
        }
        var riderLabels = 0;
        for (i = 0; i < riderSingles.length && i < LABEL_CANDIDATES; i++) {
            var s = riderSingles[i];
            if (s.m !== fm && placeLabel(occ, placed, v, s.m, s.sx, s.sy, RIDER_R, 'rider', s.stale)) {
                riderLabels++;
            }
        }
        var spiderKind = spider && spider.kind === 'rider' ? 'rider' : 'shop';
        for (i = 0; i < spiderSingles.length; i++) {
            if (placeLabel(occ, placed, v, spiderSingles[i].m, spiderSingles[i].sx, spiderSingles[i].sy, spiderR, spiderKind, false)) {
                if (spiderKind === 'rider') {
                    riderLabels++;
                }
            }
        }
        var shopLabels = 0;
        for (i = 0; i < shopSingles.length && i < LABEL_CANDIDATES; i++) {
            if (shopSingles[i].m !== fm && placeLabel(occ, placed, v, shopSingles[i].m, shopSingles[i].sx, shopSingles[i].sy, SHOP_R, 'shop', false)) {
                shopLabels++;
            }
        }
        showLabels(placed);
        frame.labels = placed.length;
        frame.riderLabels = riderLabels;
        frame.shopLabels = shopLabels;
        riderLabelsShown = riderLabels > 0;
        shopLabelsShown = shopLabels > 0;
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
        projectMoved();
        var v = view();
        var zoom = map.getZoom();
        var ratio = window.devicePixelRatio || 1;
        if (canvas.width !== Math.round(v.w * ratio) || canvas.height !== Math.round(v.h * ratio)) {
            canvas.width = Math.round(v.w * ratio);
            canvas.height = Math.round(v.h * ratio);
            canvas.style.width = v.w + 'px';
            canvas.style.height = v.h + 'px';
        }
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, v.w, v.h);
        drawnClusters = [];
        if (v.w > 0 && v.h > 0) {
            drawLand(v);
            drawGrid(v);
            drawPolygon(v);
            var hidden = spider && spider.zoom === zoom ? spider.id : null;
            var shopSingles = drawShops(v, zoom, spider && spider.kind === 'shop' ? hidden : null);
            drawTrails(v);
            var riderSingles = drawRiders(v, zoom, spider && spider.kind === 'rider' ? hidden : null);
            var spiderSingles = drawSpider(v);
            drawNearMarks(v);
            drawCenter(v);
            frame.clusters = drawnClusters;
            placeLabels(v, riderSingles, shopSingles, spiderSingles);
        } else {
            showLabels([]);
        }
        lastDrawAt = performance.now();
        lastDrawShops = shops.size;
        lastDrawMs = lastDrawAt - t0;
        drawCount++;
        noteLoad({ what: 'draw', riders: riders.size, shops: shops.size, ms: lastDrawMs });
        if (warmUpDue) {
            warmUpDue = false;
            if (shops.size === 0) {
                warmedUp = true;
                warmUpStart();
            }
        }
    }

    // ---- the functions the station calls ----------------------------------------------------

    // The first list of tens of thousands of shops would otherwise be read and clustered by code the
    // script engine has not compiled well yet, which takes about twice as long. The riders come first
    // and the shops are often still on their way then: once the riders are drawn, a made-up list goes
    // through the same steps meanwhile, touching nothing shown. Each step is a task of its own (a
    // message, which no timer throttling holds back), so that shops coming meanwhile wait for one
    // step at most; once they have come, the rest is left.
    var warmedUp = false;
    var warmUpDue = false;
    var warmUpSteps = [];
    var warmUpChannel = new MessageChannel();
    function warmUpStart() {
        var xs = '';
        var ys = '';
        var keys = '';
        var labels = '';
        for (var i = 0; i < 3000; i++) {
            xs += 300000 + ((i * 7919) % 20000) + '|';
            ys += 545000 + ((i * 104729) % 15000) + '|';
            keys += 'warm' + i + '|';
            labels += '업소' + i + '|';
        }
        var scratch = new Map();
        var list = null;
        warmUpSteps = [
            function () {
                readList(xs, ys, keys, labels, scratch);
                list = Array.from(scratch.values());
            },
            function () {
                layerInView(buildLayer(list, SHOP_CLUSTER), view(), map.getZoom(), 40);
            },
            function () {
                layerInView(buildLayer(list, SHOP_CLUSTER), view(), map.getZoom(), 40);
            },
        ];
        warmUpChannel.port2.postMessage(0);
    }
    warmUpChannel.port1.onmessage = function () {
        if (shops.size > 0 || warmUpSteps.length === 0) {
            warmUpSteps = [];
            return;
        }
        var t = performance.now();
        warmUpSteps.shift()();
        noteLoad({ what: 'warm-up', ms: performance.now() - t });
        if (warmUpSteps.length > 0) {
            warmUpChannel.port2.postMessage(0);
        }
    };

    // A rider whose marker is set, moved or removed has news: its position is no longer old.
    window.setAllMarkerMan = function (xs, ys, keys, labels) {
        var t0 = performance.now();
        riders = new Map();
        staleRiders.clear();
        readList(xs, ys, keys, labels, riders);
        dropFocusIfGone();
        riderLayer = null;
        closeSpider('rider');
        requestDraw();
        warmUpDue = !warmedUp && shops.size === 0;
        noteLoad({ what: 'setAllMarkerMan', n: riders.size, ms: performance.now() - t0 });
    };

    window.removeAllMarkerMan = function (keys) {
        removeList(keys, riders);
        removeList(keys, staleRiders);
        dropFocusIfGone();
        riderLayerStale = true;
        requestDraw();
    };

    window.setMarkerMan = function (x, y, key, label) {
        var k = text(key);
        if (staleRiders.size !== 0) {
            staleRiders.delete(k);
        }
        var px = coordinate(x);
        var py = coordinate(y);
        if (k === '' || px === null || py === null) {
            return;
        }
        var xText = text(x);
        var yText = text(y);
        var m = riders.get(k);
        if (m === undefined) {
            riders.set(k, makeMarker(k, xText, yText, px, py, text(label)));
        } else {
            moveMarker(m, xText, yText, px, py, text(label));
        }
        riderLayerStale = true;
        requestDraw();
    };

    window.removeMarkerMan = function (key) {
        riders.delete(text(key));
        staleRiders.delete(text(key));
        dropFocusIfGone();
        riderLayerStale = true;
        requestDraw();
    };

    window.setAllMarkerHouse = function (xs, ys, keys, labels) {
        var t0 = performance.now();
        shops = new Map();
        readList(xs, ys, keys, labels, shops);
        shopLayer = null;
        closeSpider('shop');
        dropFocusIfGone();
        requestDraw();
        noteLoad({ what: 'setAllMarkerHouse', n: shops.size, ms: performance.now() - t0 });
    };

    window.removeAllMarkerHouse = function (keys) {
        removeList(keys, shops);
        shopLayer = null;
        closeSpider('shop');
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
        var was = focus;
        focus = focusFor(center.key, text(x), text(y));
        // The selected marker stands on its own, out of any cluster.
        if ((was && was.layer === 'rider') || (focus && focus.layer === 'rider')) {
            if (!was || !focus || was.layer !== focus.layer || was.key !== focus.key) {
                riderLayer = null;
            }
        }
        if ((was && was.layer === 'shop') || (focus && focus.layer === 'shop')) {
            if (!was || !focus || was.layer !== focus.layer || was.key !== focus.key) {
                shopLayer = null;
            }
        }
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
        if (followKey !== text(key)) {
            followKey = text(key);
            riderLayer = null; // the followed rider is never in a cluster
        }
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
        var shop = text(shopKey);
        var list = splitList(keys).filter(function (k) {
            return k !== '';
        });
        // Neither the shop nor its riders are put in a cluster.
        if (shop !== nearShop) {
            shopLayer = null;
        }
        if (list.join('|') !== nearRiders.join('|')) {
            riderLayer = null;
        }
        nearShop = shop;
        nearRiders = list;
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
        return { key: m.key, x: m.x, y: m.y, label: m.label, pieces: piecesOf(m) };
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
            // The last frame: clusters with their counts and places, single markers, labels placed.
            clusters: frame.clusters.slice(0, 1000).map(function (c) {
                return { kind: c.kind, count: c.count, x: c.sx, y: c.sy, r: c.r };
            }),
            clusterCount: frame.clusters.length,
            shopsDrawn: frame.shopsDrawn,
            ridersDrawn: frame.ridersDrawn,
            riderLabels: frame.riderLabels,
            shopLabels: frame.shopLabels,
            spider: spider ? { kind: spider.kind, count: spider.markers.length } : null,
            drawCount: drawCount,
            lastDrawMs: lastDrawMs,
            lastDrawAt: lastDrawAt,
            lastDrawShops: lastDrawShops,
        };
        if (withShops !== false) {
            s.shops = Array.from(shops.values()).map(markerState);
        }
        return s;
    };
    window.__markers = window.__mapState;
    window.__loadLog = function () {
        return JSON.stringify({ origin: performance.timeOrigin, entries: loadLog });
    };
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
