# SPDX-License-Identifier: MIT
# Builds the importer's test scenes from scratch, exports each with Blender's
# own glTF (.glb) and FBX writers, and dumps Blender's own evaluated (deformed)
# mesh in world space at several frames (NAME.pose), for the importer's tests.
# The tests read the committed files; only this script runs Blender:
#
#   blender -b --factory-startup --python-exit-code 1 -P scenes.py [-- OUTDIR [NAME...]]
#
# (Debian's blender and python3-numpy, which its glTF writer needs.)
# The scenes of scale are a tube of 2 m standing on the origin, skinned to a
# chain of bones along it (each vertex on one bone or blended between two
# near a joint); those of morph targets a head with shape keys. Each is
# animated over one second at 24 frames per second with a key on every frame
# the dumps use, and written with the writers' defaults except where a
# comment says why.
import math
import os
import sys

import bmesh
import bpy
from mathutils import Vector

FPS = 24
LAST_FRAME = 24
DUMP_FRAMES = [0, 5, 9, 12, 17, 22]  # the rest pose first; the last frame would wrap a cycle

# name, parent, head z, tail z
CHAIN3 = [("hips", None, 0.0, 0.6), ("spine", "hips", 0.6, 1.3), ("head", "spine", 1.3, 2.0)]
CHAIN4 = [("hips", None, 0.0, 0.5), ("spine", "hips", 0.5, 1.0),
          ("neck", "spine", 1.0, 1.5), ("head", "neck", 1.5, 2.0)]


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.fps = FPS
    scene.frame_start = 0
    scene.frame_end = LAST_FRAME


def make_armature(chain, scale):
    data = bpy.data.armatures.new("rig")
    rig = bpy.data.objects.new("rig", data)
    bpy.context.scene.collection.objects.link(rig)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.mode_set(mode="EDIT")
    for name, parent, head, tail in chain:
        bone = data.edit_bones.new(name)
        bone.head = (0, 0, head)
        bone.tail = (0, 0, tail)
        if parent:
            bone.parent = data.edit_bones[parent]
            bone.use_connect = True
    bpy.ops.object.mode_set(mode="OBJECT")
    rig.scale = scale
    return rig


def make_tube(rig, chain, segments=14, rings=17, radius=0.25, height=2.0):
    """A closed tube along the Z axis, flattened and leaning towards +X so that
    a mirror shows in its rest shape, weighted to the chain."""
    mesh = bpy.data.meshes.new("body")
    bm = bmesh.new()
    grid = []
    for r in range(rings):
        z = height * r / (rings - 1)
        row = []
        for s in range(segments):
            a = 2 * math.pi * s / segments
            row.append(bm.verts.new((radius * math.cos(a) + 0.1 * z, 0.8 * radius * math.sin(a), z)))
        grid.append(row)
    for r in range(rings - 1):
        for s in range(segments):
            t = (s + 1) % segments
            bm.faces.new((grid[r][s], grid[r][t], grid[r + 1][t], grid[r + 1][s]))
    bottom = bm.verts.new((0, 0, 0))
    top = bm.verts.new((0.1 * height, 0, height))
    for s in range(segments):
        t = (s + 1) % segments
        bm.faces.new((grid[0][t], grid[0][s], bottom))
        bm.faces.new((grid[-1][s], grid[-1][t], top))
    for face in bm.faces:
        face.smooth = True  # shared vertices: a few hundred, not one per face corner
    bm.to_mesh(mesh)
    bm.free()
    body = bpy.data.objects.new("body", mesh)
    bpy.context.scene.collection.objects.link(body)
    body.parent = rig
    groups = {name: body.vertex_groups.new(name=name) for name, _, _, _ in chain}
    for v in mesh.vertices:
        for weight, name in chain_weights(chain, v.co.z):
            groups[name].add([v.index], weight, "REPLACE")
    modifier = body.modifiers.new("rig", "ARMATURE")
    modifier.object = rig
    return body


def chain_weights(chain, z, blend=0.2):
    """One bone's full weight, or two bones' shares within `blend` of their joint."""
    for (below, _, _, joint), (above, _, _, _) in zip(chain, chain[1:]):
        if z < joint - blend:
            return [(1.0, below)]
        if z <= joint + blend:
            t = (z - (joint - blend)) / (2 * blend)
            return [(w, n) for w, n in ((1 - t, below), (t, above)) if w > 0]
    return [(1.0, chain[-1][0])]


def key(rig, bone, frame, rotation=None, scale=None):
    pose = rig.pose.bones[bone]
    pose.rotation_mode = "XYZ"
    if rotation is not None:
        pose.rotation_euler = [math.radians(a) for a in rotation]
        pose.keyframe_insert("rotation_euler", frame=frame)
    if scale is not None:
        pose.scale = scale
        pose.keyframe_insert("scale", frame=frame)


def animate(rig, name, keys):
    rig.animation_data_create()
    rig.animation_data.action = bpy.data.actions.new(name)
    for bone, frame, rotation, scale in keys:
        key(rig, bone, frame, rotation, scale)


def plain():
    """No scale anywhere: the control, which today's files already hold."""
    rig = make_armature(CHAIN3, (1, 1, 1))
    body = make_tube(rig, CHAIN3)
    animate(rig, "Sway", [
        ("hips", 0, (0, 0, 0), None), ("hips", 12, (0, 0, 25), None),
        ("hips", 24, (0, 0, 0), None),
        ("spine", 0, (0, 0, 0), None), ("spine", 12, (35, 0, 10), None),
        ("spine", 24, (-20, 0, 0), None),
        ("head", 0, (0, 0, 0), None), ("head", 9, (0, 0, 50), None),
        ("head", 17, (30, 20, 0), None), ("head", 24, (0, 0, 0), None)])
    return rig, body


def scaled_armature():
    """The armature object scaled (1, 1, 1.3); its bones turn."""
    rig = make_armature(CHAIN3, (1, 1, 1.3))
    body = make_tube(rig, CHAIN3)
    animate(rig, "Wave", [
        ("spine", 0, (0, 0, 0), None), ("spine", 12, (35, 0, 10), None),
        ("spine", 24, (-20, 0, 0), None),
        ("head", 0, (0, 0, 0), None), ("head", 9, (0, 0, 50), None),
        ("head", 17, (30, 20, 0), None), ("head", 24, (0, 0, 0), None)])
    return rig, body


def bounce():
    """The head's scale animated, non-uniformly: squash and stretch along the bone."""
    rig = make_armature(CHAIN3, (1, 1, 1))
    body = make_tube(rig, CHAIN3)
    animate(rig, "Bounce", [
        ("head", 0, None, (1, 1, 1)), ("head", 5, None, (1.3, 0.7, 1.2)),
        ("head", 9, None, (1.1, 1.0, 0.9)), ("head", 12, None, (0.8, 1.4, 0.85)),
        ("head", 17, None, (1.2, 0.8, 1.25)), ("head", 24, None, (1, 1, 1)),
        ("spine", 0, (0, 0, 0), None), ("spine", 12, (15, 0, 0), None),
        ("spine", 24, (0, 0, 0), None)])
    return rig, body


def scaled_parent():
    """A bone scaled non-uniformly (and held so) above two bones that turn."""
    rig = make_armature(CHAIN4, (1, 1, 1))
    body = make_tube(rig, CHAIN4)
    animate(rig, "Lean", [
        ("spine", 0, None, (1.5, 1.0, 0.7)), ("spine", 24, None, (1.5, 1.0, 0.7)),
        ("neck", 0, (0, 0, 0), None), ("neck", 9, (40, 0, 0), None),
        ("neck", 17, (0, 0, 45), None), ("neck", 24, (-25, 10, 0), None),
        ("head", 0, (0, 0, 0), None), ("head", 12, (0, 30, 30), None),
        ("head", 24, (0, 0, 0), None)])
    return rig, body


def mirrored():
    """The armature object mirrored, scale (-1, 1, 1); its bones turn."""
    rig = make_armature(CHAIN3, (-1, 1, 1))
    body = make_tube(rig, CHAIN3)
    animate(rig, "Turn", [
        ("hips", 0, (0, 0, 0), None), ("hips", 12, (0, 0, 30), None),
        ("hips", 24, (0, 0, 0), None),
        ("spine", 0, (0, 0, 0), None), ("spine", 12, (30, 15, 0), None),
        ("spine", 24, (0, 0, 0), None),
        ("head", 0, (0, 0, 0), None), ("head", 17, (0, -40, 20), None),
        ("head", 24, (0, 0, 0), None)])
    return rig, body


def make_head(rig=None, center=0.6, radius=0.25):
    """A UV sphere with three shape keys (jaw_open, smile, brow_up), each moving
    one region of it; weighted to neck and head where a rig is given."""
    mesh = bpy.data.meshes.new("head")
    bm = bmesh.new()
    bmesh.ops.create_uvsphere(bm, u_segments=16, v_segments=10, radius=radius)
    for face in bm.faces:
        face.smooth = True
    bm.to_mesh(mesh)
    bm.free()
    for v in mesh.vertices:
        v.co.z += center
    head = bpy.data.objects.new("head", mesh)
    bpy.context.scene.collection.objects.link(head)
    head.shape_key_add(name="Basis")
    shapes = {
        "jaw_open": lambda p: Vector((0, 0.02, -0.12)) * max(0.0, (center - p.z) / radius),
        "smile": lambda p: Vector((0.06 * (1 if p.x > 0 else -1), 0, 0.03))
        * max(0.0, -p.y / radius) * (abs(p.x) / radius),
        "brow_up": lambda p: Vector((0, 0, 0.05)) * max(0.0, (p.z - center) / radius)
        * max(0.0, -p.y / radius),
    }
    for name, delta in shapes.items():
        key = head.shape_key_add(name=name, from_mix=False)
        for point, v in zip(key.data, mesh.vertices):
            point.co = v.co + delta(v.co)
    if rig is not None:
        head.parent = rig
        groups = {name: head.vertex_groups.new(name=name) for name in ("neck", "head")}
        for v in mesh.vertices:
            t = min(1.0, max(0.0, (v.co.z - (center - radius)) / radius))
            if t < 1:
                groups["neck"].add([v.index], 1 - t, "REPLACE")
            if t > 0:
                groups["head"].add([v.index], t, "REPLACE")
        modifier = head.modifiers.new("rig", "ARMATURE")
        modifier.object = rig
    return head


def to_track(owner, name):
    """The owner's action moved to an NLA track of that name: the glTF writer
    makes one animation of the tracks of one name over every object."""
    data = owner.animation_data
    track = data.nla_tracks.new()
    track.name = name
    track.strips.new(name, 0, data.action)
    data.action = None


def animate_shapes(head, name):
    """Every weight 0 at the first frame (the rest pose is the basis shape)."""
    keys = head.data.shape_keys
    keys.animation_data_create()
    keys.animation_data.action = bpy.data.actions.new(name + "Shapes")
    for shape, frames in (("jaw_open", [(0, 0), (6, 1), (12, 0.2), (18, 0.8), (24, 0)]),
                          ("smile", [(0, 0), (9, 0.7), (17, 1), (24, 0)]),
                          ("brow_up", [(0, 0), (5, 0.5), (12, 1), (20, 0.3), (24, 0)])):
        block = keys.key_blocks[shape]
        for frame, value in frames:
            block.value = value
            block.keyframe_insert("value", frame=frame)
    to_track(keys, name)


def morph_head():
    """A head with three shape keys animated over a second; the head object
    holds still (the FBX writer writes no animation of shape keys alone)."""
    head = make_head(center=0.0)
    animate_shapes(head, "Talk")
    head.animation_data_create()
    head.animation_data.action = bpy.data.actions.new("TalkObject")
    for frame in (0, LAST_FRAME):
        head.keyframe_insert("location", frame=frame)
    to_track(head, "Talk")
    return None, head


def morph_head_neck():
    """The same head skinned to a neck bone that turns, its shape keys animated too."""
    rig = make_armature([("neck", None, 0.0, 0.35), ("head", "neck", 0.35, 0.85)], (1, 1, 1))
    head = make_head(rig)
    animate_shapes(head, "Talk")
    animate(rig, "TalkBones", [
        ("neck", 0, (0, 0, 0), None), ("neck", 9, (20, 0, 10), None),
        ("neck", 17, (-15, 0, -10), None), ("neck", 24, (0, 0, 0), None),
        ("head", 0, (0, 0, 0), None), ("head", 12, (0, 0, 30), None),
        ("head", 24, (0, 0, 0), None)])
    to_track(rig, "Talk")
    return rig, head


def world_positions(body):
    depsgraph = bpy.context.evaluated_depsgraph_get()
    evaluated = body.evaluated_get(depsgraph)
    mesh = evaluated.to_mesh()
    positions = [evaluated.matrix_world @ v.co for v in mesh.vertices]
    evaluated.to_mesh_clear()
    return positions


def dump(rig, body, path):
    """Text: a header line, then for each pose a line 'rest' or 'time SECONDS'
    and one line 'x y z' per vertex, in Blender's world space (Z up, metres)."""
    scene = bpy.context.scene
    poses = []
    if rig is not None:
        rig.data.pose_position = "REST"
    scene.frame_set(0)
    poses.append(("rest", world_positions(body)))
    if rig is not None:
        rig.data.pose_position = "POSE"
    for frame in DUMP_FRAMES:
        scene.frame_set(frame)
        poses.append(("time %.9g" % (frame / FPS), world_positions(body)))
    with open(path, "w") as out:
        out.write("evaluated mesh: %d vertices, %d poses, Blender %s\n"
                  % (len(poses[0][1]), len(poses), bpy.app.version_string))
        for label, positions in poses:
            out.write(label + "\n")
            for p in positions:
                out.write("%.7g %.7g %.7g\n" % (p.x, p.y, p.z))


# The scenes animated through NLA tracks: the FBX writer bakes the timeline
# into one animation, instead of one per action and per track.
TIMELINE_FBX = {"morph_head", "morph_head_neck"}


def export(name, folder):
    rig, body = globals()[name]()
    bpy.context.scene.frame_set(0)
    bpy.ops.export_scene.gltf(filepath=os.path.join(folder, name + ".glb"), export_format="GLB")
    # Keys on every frame, none simplified away: the importer interpolates
    # linearly between keys, and the dumps sample on whole frames.
    options = {"bake_anim_simplify_factor": 0.0}
    if name in TIMELINE_FBX:
        options.update(bake_anim_use_nla_strips=False, bake_anim_use_all_actions=False)
    bpy.ops.export_scene.fbx(filepath=os.path.join(folder, name + ".fbx"), **options)
    dump(rig, body, os.path.join(folder, name + ".pose"))


SCENES = ["plain", "scaled_armature", "bounce", "scaled_parent", "mirrored",
          "morph_head", "morph_head_neck"]


def main():
    """Every scene, or those named after the folder: -- OUTDIR [NAME...]."""
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    folder = os.path.abspath(argv[0]) if argv else os.path.dirname(os.path.abspath(__file__))
    for name in argv[1:] or SCENES:
        reset()
        export(name, folder)


main()
