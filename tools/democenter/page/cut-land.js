#!/usr/bin/env node
// Cuts the world's land (a GeoJSON FeatureCollection of countries, WGS84 degrees) down to the box
// around the Korean peninsula that the map page draws, and writes it as a small GeoJSON file.
//
//   node cut-land.js WORLD.geo.json OUT.json
//
// Each ring is clipped to the box, so a ring that runs past it is closed along the box's edges; the
// output's "bbox" names the box so the page can leave those edges out of the coastline it strokes.
// Holes smaller than MIN_HOLE_KM2 are dropped: at this scale they are specks of rivers and ponds,
// not lakes anyone would look for on the map.
'use strict';

const fs = require('fs');

// West, south, east, north in degrees: the peninsula with half a degree of sea around it.
const BOX = [123.5, 32.5, 132.5, 39.5];
const MIN_HOLE_KM2 = 5;
const DIGITS = 5; // about a metre, as fine as the source

function clipEdge(ring, inside, cross) {
    const out = [];
    for (let i = 0; i < ring.length; i++) {
        const cur = ring[i];
        const prev = ring[(i + ring.length - 1) % ring.length];
        const curIn = inside(cur);
        if (curIn !== inside(prev)) {
            out.push(cross(prev, cur));
        }
        if (curIn) {
            out.push(cur);
        }
    }
    return out;
}

// Sutherland-Hodgman against the box. The ring comes open (no repeated first point) and leaves open.
// Points on a box edge take the edge's exact value, which is what lets the page recognise them.
function clipRing(ring) {
    const [w, s, e, n] = BOX;
    function atX(x) {
        return (a, b) => [x, a[1] + ((b[1] - a[1]) * (x - a[0])) / (b[0] - a[0])];
    }
    function atY(y) {
        return (a, b) => [a[0] + ((b[0] - a[0]) * (y - a[1])) / (b[1] - a[1]), y];
    }
    let r = ring;
    r = clipEdge(r, (p) => p[0] >= w, atX(w));
    r = clipEdge(r, (p) => p[0] <= e, atX(e));
    r = clipEdge(r, (p) => p[1] >= s, atY(s));
    r = clipEdge(r, (p) => p[1] <= n, atY(n));
    return r;
}

function round(v) {
    return Number(v.toFixed(DIGITS));
}

// Signed area in square degrees of an open ring: positive when counterclockwise.
function signedArea(ring) {
    let a = 0;
    for (let i = 0; i < ring.length; i++) {
        const p = ring[i];
        const q = ring[(i + 1) % ring.length];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return a / 2;
}

function areaKm2(ring) {
    const lat = (ring[0][1] * Math.PI) / 180;
    return Math.abs(signedArea(ring)) * 111.32 * 111.32 * Math.cos(lat);
}

// Open ring, rounded, without repeated points; null when nothing with an area is left.
function tidy(ring) {
    const out = [];
    for (const p of ring) {
        const q = [round(p[0]), round(p[1])];
        const last = out[out.length - 1];
        if (!last || last[0] !== q[0] || last[1] !== q[1]) {
            out.push(q);
        }
    }
    while (out.length > 1 && out[0][0] === out[out.length - 1][0] && out[0][1] === out[out.length - 1][1]) {
        out.pop();
    }
    return out.length >= 3 && areaKm2(out) > 0 ? out : null;
}

function cutPolygon(polygon) {
    const rings = [];
    for (let i = 0; i < polygon.length; i++) {
        const open = polygon[i].slice(0, -1);
        const clipped = open.length >= 3 ? tidy(clipRing(open)) : null;
        if (clipped === null) {
            if (i === 0) {
                return null; // outer ring outside the box: its holes are too
            }
            continue;
        }
        if (i > 0 && areaKm2(clipped) < MIN_HOLE_KM2) {
            continue;
        }
        // Outer rings counterclockwise, holes clockwise, so the page can fill with the nonzero rule
        // and neighbouring countries that overlap by a hair stay land.
        if (signedArea(clipped) > 0 !== (i === 0)) {
            clipped.reverse();
        }
        clipped.push(clipped[0]);
        rings.push(clipped);
    }
    return rings;
}

function main() {
    const [src, dst] = process.argv.slice(2);
    if (!src || !dst) {
        console.error('usage: cut-land.js WORLD.geo.json OUT.json');
        process.exit(2);
    }
    const world = JSON.parse(fs.readFileSync(src, 'utf8'));
    const features = [];
    let ringCount = 0;
    let pointCount = 0;
    for (const f of world.features || []) {
        const g = f.geometry;
        if (!g || (g.type !== 'Polygon' && g.type !== 'MultiPolygon')) {
            continue;
        }
        const polygons = [];
        for (const p of g.type === 'Polygon' ? [g.coordinates] : g.coordinates) {
            const cut = cutPolygon(p);
            if (cut) {
                polygons.push(cut);
                for (const r of cut) {
                    ringCount++;
                    pointCount += r.length;
                }
            }
        }
        if (polygons.length) {
            features.push({
                type: 'Feature',
                properties: f.properties || {},
                geometry: { type: 'MultiPolygon', coordinates: polygons },
            });
        }
    }
    if (ringCount === 0) {
        console.error('cut-land.js: no land inside the box in ' + src);
        process.exit(1);
    }
    // One feature a line keeps the file readable without the bulk of full indentation.
    const body = features.map((f) => JSON.stringify(f)).join(',\n');
    const text = '{"type":"FeatureCollection","bbox":' + JSON.stringify(BOX) + ',"features":[\n' + body + '\n]}\n';
    fs.writeFileSync(dst + '.tmp', text);
    fs.renameSync(dst + '.tmp', dst);
    console.log('land: ' + features.length + ' countries, ' + ringCount + ' rings, ' + pointCount + ' points, ' + text.length + ' bytes');
}

main();
